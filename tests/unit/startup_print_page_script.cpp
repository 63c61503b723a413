// Prints the page script of the bridge for the host setting given as the only argument, so
// that a JavaScript test can run it.
#include <cstdio>

#include "lib/bridge_injection.hpp"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const std::string script = vorblant::bridge_page_script(vorblant::hosted_app_origin(argv[1]));
  std::fwrite(script.data(), 1, script.size(), stdout);
  return 0;
}
