// strova2d: the shared-folder service. Runs as the systemd service
// Brel_Strova2D or in the console.
#include <malloc.h>

#include <cstdio>

#include "db/db_environment.h"
#include "platform/instance.h"
#include "platform/registry_file.h"
#include "service/command_line.h"
#include "service/service_module.h"

namespace {

constexpr char kUsage[] =
    "usage: strova2d [--instance DIR] [--registry FILE] [-Service | -RegServer | -UnregServer]\n"
    "  --instance DIR   the instance directory (default: $STROVA2_INSTANCE or its alias\n"
    "                   $STROVA2D_INSTANCE, else the directory of the executable)\n"
    "  --registry FILE  the registry file (default: $STROVA2D_REGISTRY, else\n"
    "                   registry.reg in the instance directory)\n";

}  // namespace

int main(int argc, char** argv) {
  strova::ProcessOptions options = strova::ParseProcessOptions(argc, argv);
  if (!options.error.empty()) {
    std::fprintf(stderr, "strova2d: %s\n%s", options.error.c_str(), kUsage);
    return 2;
  }
  if (options.help) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  strova::InitInstanceDirectory(options.instance);
  strova::InitRegistryFile(options.registry);
  // The locale and the driver list, before any thread starts.
  strova::InitDatabaseEnvironment();
  // The allocator keeps what a thread's arena frees up to this much instead
  // of handing it back at once: each return is a madvise whose TLB flush
  // interrupts every core the service's threads run on, and a small download
  // freed enough to cause one. Blocks below the mmap threshold (an upload's
  // 1 MiB receive buffer among them) come from the arenas for the same reason.
  mallopt(M_MMAP_THRESHOLD, 4 << 20);
  mallopt(M_TRIM_THRESHOLD, 32 << 20);

  strova::CServiceModule module;
  return module.Main(options.command_line);
}
