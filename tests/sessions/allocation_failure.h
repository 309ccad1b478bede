// Makes the Nth allocation from now throw std::bad_alloc, for tests of what is released while it passes.
// Linked into a test program, it replaces the global operator new of that program.
#pragma once

namespace allocation_failure {

// 0 fails the next allocation; a negative count turns failing off.
void FailAfter(long allocations);
void Off();
// Whether the failure asked for happened (someone may have caught it).
bool Fired();

} // namespace allocation_failure
