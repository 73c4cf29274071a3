#pragma once
// The module's download service, the service object "HttpManager": made on
// the first request, stopped when the host frame closes, destroyed by
// UninitEntity (or, failing that, when the module unloads).

#include "libs/interfaces/download_connector.h"

// The service, made on the first call. The module keeps it.
IDownloadConnector* GetDownloadService();
// Stops every download when the service exists.
void StopDownloadService();
// Destroys the service when it exists (its downloads with it).
void DestroyDownloadService();
