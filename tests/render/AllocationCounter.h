#pragma once

namespace rendertest {

// Counts the allocations made through operator new on the calling thread between the two calls.
void StartCountingAllocations();
long StopCountingAllocations();

} // namespace rendertest
