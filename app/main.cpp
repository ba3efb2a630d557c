#include <unistd.h>

#include "update_run.h"

int main() {
  RunUpdater();
  // Workers are never waited for; end without running destructors under their feet.
  _exit(0);
}
