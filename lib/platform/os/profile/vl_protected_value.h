// Protected values: bytes sealed for the current user with AES-256-GCM under a per-user key
// file, so a value stored in the profile opens only for the same user with the same key file.
//
// The key is 32 random bytes in a regular file of the user's, mode 0600, created once with
// O_EXCL. A key file that is not a regular file owned by the effective user, has group or other
// permission bits, or is not 32 bytes long is refused: nothing is sealed or opened with it.
//
// A sealed blob is "VLP1", a random 12-byte nonce, the ciphertext and the 16-byte tag. The
// additional data binds the blob to where it is stored (the caller passes, e.g., the section and
// entry names), so a blob copied elsewhere does not open.
//
// The functions are thread-safe and never throw; failure answers nullopt.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vl_os {

inline constexpr std::string_view kProtectedMagic = "VLP1";
inline constexpr std::size_t kProtectedKeyBytes = 32;
inline constexpr std::size_t kProtectedNonceBytes = 12;
inline constexpr std::size_t kProtectedTagBytes = 16;

// The 32 key bytes of `keyFile`, created when missing (with `create`); nullopt when the file
// is refused or cannot be made.
std::optional<std::string> loadProtectionKey(const std::filesystem::path& keyFile, bool create);

// Seals `plain` with the key of `keyFile` (created when missing).
std::optional<std::string> protectBytes(const std::filesystem::path& keyFile,
                                        std::string_view plain, std::string_view additionalData);
// Opens a blob sealed by protectBytes with the same key file and additional data.
std::optional<std::string> unprotectBytes(const std::filesystem::path& keyFile,
                                          std::string_view blob, std::string_view additionalData);

}  // namespace vl_os
