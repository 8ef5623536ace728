#include "app/startup.h"

namespace app {

void Program() {}

}  // namespace app
