// qor-zelvar: the desktop application.
#include "qor_zelvar_native/shell/start_up.hpp"

int main() {
  qor_zelvar_native::shell::run();
  return 0;
}
