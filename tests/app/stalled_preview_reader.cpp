// A preview reader whose read never ends and that takes on no limits of its
// own: it uses no time, so nothing but being killed ends it.
#include <unistd.h>

int main() {
  for (;;) ::pause();
}
