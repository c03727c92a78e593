// What the program last failed to write to its disk, and why, for the answers that report a
// change that was not made: "album not created: No space left on device" instead of a bare
// refusal. Noted by the store's failure handler (start-up), read on any thread.
#pragma once

#include <string>

namespace storage_trouble {

// The store (or a file beside it) could not be written: `why` in words ("No space left on
// device").
void note(const std::u16string& why);
// The reason noted within the last few seconds, else "".
std::u16string recent();
// ": <why>" for a refusal's answer while a failure is recent, else "".
std::string suffix();

}  // namespace storage_trouble
