// Services of the automation stand-in that have no Windows counterpart: making a
// class creatable, and the record of servers that asked to be registered.
#pragma once

#include <ole2.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace qz {

// CoCreateInstance of the class calls the factory, which answers like
// QueryInterface on a new object (one reference handed out).
using ClassFactory = std::function<HRESULT(REFIID iid, void** object)>;
void RegisterClassFactory(const CLSID& clsid, ClassFactory factory);
void RevokeClassFactory(const CLSID& clsid);

// A server module's registration ("regsvr32 module", "server /regserver") is a
// request recorded here; no program is started for it.
void RegisterAutomationServer(std::u16string_view module);
std::vector<std::u16string> RegisteredAutomationServers();
void ClearAutomationServers();

}  // namespace qz
