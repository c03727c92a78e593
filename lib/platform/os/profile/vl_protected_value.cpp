/*
 * Seals and opens byte strings with AES-256-GCM through OpenSSL's EVP calls. Both directions first
 * get the key from loadProtectionKey, which checks the key file through readKey and, for sealing
 * only, has createKey make a missing one. protectBytes then joins magic, nonce, ciphertext and tag
 * into one blob, and unprotectBytes cuts the blob at the same fixed offsets. The EVP steps have a
 * fixed order: key and nonce, additional data, payload, final step, with the tag read after the
 * final step when sealing but set before it when opening.
 */
#include "platform/os/profile/vl_protected_value.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

namespace vl_os {

namespace {

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

bool readAll(int fd, char* out, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::read(fd, out + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

std::optional<std::string> readKey(int fd) {
    struct stat info {};
    // The checks run on the open descriptor, so they concern the same file that is read. Mode 0640
    // & 077 leaves 040 and is refused, while 0600 leaves 0.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid() ||
        (info.st_mode & 077) != 0 || info.st_size != static_cast<off_t>(kProtectedKeyBytes)) {
        return std::nullopt;
    }
    std::string key(kProtectedKeyBytes, '\0');
    if (!readAll(fd, key.data(), key.size()))
        return std::nullopt;
    return key;
}

std::optional<std::string> createKey(const std::filesystem::path& keyFile) {
    std::string key(kProtectedKeyBytes, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(key.data()), static_cast<int>(key.size())) !=
        1) {
        return std::nullopt;
    }
    // Written under a temporary name and linked into place, so a reader never sees a short key
    // and a second process racing to create one keeps the first.
    const std::string temporary = keyFile.string() + ".new." + std::to_string(::getpid());
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return std::nullopt;
    const bool written =
        ::write(fd, key.data(), key.size()) == static_cast<ssize_t>(key.size()) && ::fsync(fd) == 0;
    ::close(fd);
    // link fails when keyFile already exists, where rename would replace it and leave blobs sealed
    // under the other key unreadable. The temporary name is removed in both cases.
    const bool linked = written && ::link(temporary.c_str(), keyFile.c_str()) == 0;
    ::unlink(temporary.c_str());
    if (!linked)
        return std::nullopt;
    return key;
}

}  // namespace

std::optional<std::string> loadProtectionKey(const std::filesystem::path& keyFile, bool create) {
    // The second pass is for a lost race: createKey fails because another process has linked its
    // key, and the next open finds that file.
    for (int attempt = 0; attempt < 2; ++attempt) {
        // O_NONBLOCK keeps open from waiting for a writer on a FIFO, which readKey then refuses;
        // O_NOFOLLOW refuses a symbolic link as the last path component.
        const int fd = ::open(keyFile.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (fd >= 0) {
            auto key = readKey(fd);
            ::close(fd);
            // A file that exists but is refused ends the call here, so it is not replaced by a new
            // key.
            return key;
        }
        if (errno != ENOENT || !create)
            return std::nullopt;
        if (auto key = createKey(keyFile))
            return key;
        // Another process made it first: read theirs.
    }
    return std::nullopt;
}

std::optional<std::string> protectBytes(const std::filesystem::path& keyFile,
                                        std::string_view plain, std::string_view additionalData) {
    const auto key = loadProtectionKey(keyFile, true);
    if (!key)
        return std::nullopt;
    std::string blob(kProtectedMagic);
    std::string nonce(kProtectedNonceBytes, '\0');
    // GCM needs a different nonce for each message under one key, so a new one is drawn per call;
    // it is stored in the blob because opening needs it.
    if (RAND_bytes(reinterpret_cast<unsigned char*>(nonce.data()),
                   static_cast<int>(nonce.size())) != 1) {
        return std::nullopt;
    }
    blob += nonce;
    CipherContext context(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    if (!context || EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr,
                                       reinterpret_cast<const unsigned char*>(key->data()),
                                       reinterpret_cast<const unsigned char*>(nonce.data())) != 1) {
        return std::nullopt;
    }
    int length = 0;
    // With a null output buffer the call takes the data as authenticated only: it affects the tag
    // but is not stored in the blob.
    if (EVP_EncryptUpdate(context.get(), nullptr, &length,
                          reinterpret_cast<const unsigned char*>(additionalData.data()),
                          static_cast<int>(additionalData.size())) != 1) {
        return std::nullopt;
    }
    std::string cipher(plain.size() + 16, '\0');
    auto* out = reinterpret_cast<unsigned char*>(cipher.data());
    if (EVP_EncryptUpdate(context.get(), out, &length,
                          reinterpret_cast<const unsigned char*>(plain.data()),
                          static_cast<int>(plain.size())) != 1) {
        return std::nullopt;
    }
    int total = length;
    if (EVP_EncryptFinal_ex(context.get(), out + total, &length) != 1)
        return std::nullopt;
    total += length;
    cipher.resize(static_cast<std::size_t>(total));
    std::string tag(kProtectedTagBytes, '\0');
    if (EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(tag.size()),
                            tag.data()) != 1) {
        return std::nullopt;
    }
    // Five plain bytes give 4 + 12 + 5 + 16 = 37 bytes.
    return blob + cipher + tag;
}

std::optional<std::string> unprotectBytes(const std::filesystem::path& keyFile,
                                          std::string_view blob, std::string_view additionalData) {
    const std::size_t overhead = kProtectedMagic.size() + kProtectedNonceBytes + kProtectedTagBytes;
    // This check must precede the cuts below: for a shorter blob, blob.size() - overhead would
    // wrap round. At exactly 32 bytes the ciphertext is empty.
    if (blob.size() < overhead || blob.substr(0, kProtectedMagic.size()) != kProtectedMagic) {
        return std::nullopt;
    }
    // Opening does not create a key, since a new one could not match an existing blob.
    const auto key = loadProtectionKey(keyFile, false);
    if (!key)
        return std::nullopt;
    const std::string_view nonce = blob.substr(kProtectedMagic.size(), kProtectedNonceBytes);
    const std::string_view cipher =
        blob.substr(kProtectedMagic.size() + kProtectedNonceBytes, blob.size() - overhead);
    std::string tag(blob.substr(blob.size() - kProtectedTagBytes));
    CipherContext context(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    if (!context || EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr,
                                       reinterpret_cast<const unsigned char*>(key->data()),
                                       reinterpret_cast<const unsigned char*>(nonce.data())) != 1) {
        return std::nullopt;
    }
    int length = 0;
    if (EVP_DecryptUpdate(context.get(), nullptr, &length,
                          reinterpret_cast<const unsigned char*>(additionalData.data()),
                          static_cast<int>(additionalData.size())) != 1) {
        return std::nullopt;
    }
    std::string plain(cipher.size() + 16, '\0');
    auto* out = reinterpret_cast<unsigned char*>(plain.data());
    if (EVP_DecryptUpdate(context.get(), out, &length,
                          reinterpret_cast<const unsigned char*>(cipher.data()),
                          static_cast<int>(cipher.size())) != 1 ||
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(tag.size()),
                            tag.data()) != 1) {
        return std::nullopt;
    }
    int total = length;
    // The final step compares the tag. On a mismatch the bytes already decrypted into plain are
    // dropped, not returned.
    if (EVP_DecryptFinal_ex(context.get(), out + total, &length) != 1)
        return std::nullopt;
    total += length;
    plain.resize(static_cast<std::size_t>(total));
    return plain;
}

}  // namespace vl_os
