#include "Commands.h"
namespace cli {
void AddApplyCommand(CLI::App &, const GlobalOptions &, Commands &) {}
}
