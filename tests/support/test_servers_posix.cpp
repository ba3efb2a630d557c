#include "test_servers.h"

#include "test_support.h"

namespace {

// Started once and stopped when the test program ends: each start costs a fraction of a
// second, and the contract's cases need no fresh servers.
struct ContractServers {
  TempFolder served;
  NginxServer nginx{served.path()};
  FaultServer fault{{"--root", served.path(), "--rule", "resumed.bin=reset-once"}};
};

ContractServers& contract_servers() {
  static ContractServers servers;
  return servers;
}

}  // namespace

std::string served_folder() { return contract_servers().served.path(); }

std::string nginx_url(const std::string& path) {
  return contract_servers().nginx.base_url() + path;
}

std::string fault_url(const std::string& path) { return contract_servers().fault.url(path); }

std::string pattern_bytes(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i % 251);
  return bytes;
}
