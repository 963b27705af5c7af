#pragma once

#include <string>
#include <vector>

namespace corvane {

// The machine's addresses, one per configured interface address: the IPv4 ones in dotted-decimal
// form in the order the system reports them (loopback among them), then the IPv6 ones in
// canonical form in reported order. Link-local IPv6 addresses (fe80::/10) are left out: they
// mean nothing without the interface they belong to. Empty when the system cannot enumerate its
// interfaces.
std::vector<std::string> MachineAddresses();

}  // namespace corvane
