#include "recman/interrupt_7b.h"

namespace recman {

// The engine is not built yet: the record manager stays absent.
void installRecordManager() {}

void recordManagerInterrupt(pc::Registers&) {}

}  // namespace recman
