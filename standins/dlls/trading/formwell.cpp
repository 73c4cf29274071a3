// Stand-in of "Formwell.dll": the trading plug-in loads it when it starts
// and frees it when it ends, and calls nothing in it.
