#pragma once

namespace velarn {

// Libraries loaded beside ours (the desktop's toolkit among them) can leave
// the upper halves of the vector registers in use. Until they are cleared,
// scalar floating-point code built for baseline x86-64 runs with a false
// dependency on them: opening a million shots in the desktop program took
// twice as long. Called where a long run of arithmetic starts; costs nothing
// on a processor without those registers.
void ClearUpperVectorState();

}  // namespace velarn
