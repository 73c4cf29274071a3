#pragma once
// The quote-SDK scenario of the stand-in host, run when "config/qxhost.ini"
// has [K8Demo] Enabled=1: the host configures the SDK's key and secret and a
// site of server type 18 that points at an in-process server of the SDK
// stand-in ("k8sdk.dll" in the installation folder), logs in through
// "Corvel.ChannelManager" (K8Connect), subscribes to a security through a
// channel of "Corvel.Channels", has the server push quotes, and prints each
// as it arrives on the UI thread.

#include <string>

namespace qx {

class Host;
class CHostNetConfig;

// True when the scenario is off or every pushed quote arrived on the UI
// thread. Runs on the UI thread, with a UI loop of its own.
bool RunK8Demo(Host& host, CHostNetConfig& netConfig, const std::string& iniPath);

}  // namespace qx
