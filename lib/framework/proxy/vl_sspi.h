// VlSspi: the security-package calls with which the NTLM proxy authentication answers with the
// logged-on user's own credentials instead of configured ones.
#pragma once

#include <cstdint>
#include <string>

// A credentials or context handle of the security package: two words, zero for none.
struct VlSspiHandle {
    uint32_t lower = 0;
    uint32_t upper = 0;

    bool isSet() const { return lower != 0 || upper != 0; }
};

// A token the package allocated; the caller gives it back with freeToken.
struct VlSspiToken {
    uint8_t* data = nullptr;
    uint32_t size = 0;
};

// The calls the NTLM handler makes, in the package's terms. There is no security package of the
// logged-on user on this platform: the form in use (current()) refuses to acquire credentials,
// so that path fails at its first step. Tests install a scripted form (setCurrentForTesting).
// Implementations are thread-safe: handlers of several connections call them at once.
class VlSspi {
  public:
    // The result of initializeContext.
    enum class Status {
        kOk,              // the context is complete; the token is the last one to send
        kContinueNeeded,  // send the token and pass the peer's answer to the next call
        kFailed,
    };

    virtual ~VlSspi() = default;

    // The outbound credentials of the logged-on user for `package`, into `credentials`.
    virtual bool acquireCredentials(const std::u16string& package, VlSspiHandle& credentials) = 0;
    // One step of the context: the first (`context` not set, `input` null) writes the new
    // context; a later one takes the peer's token in `input` (with `targetName`). The output
    // token, when one is made, is allocated by the package.
    virtual Status initializeContext(const VlSspiHandle& credentials, VlSspiHandle& context,
                                     const std::u16string& targetName, const std::string* input,
                                     VlSspiToken& output) = 0;
    virtual void freeToken(VlSspiToken& token) = 0;
    virtual void deleteContext(VlSspiHandle& context) = 0;
    virtual void freeCredentials(VlSspiHandle& credentials) = 0;

    // The form handlers use: the platform's (which always refuses) unless a test replaced it.
    static VlSspi& current();
    // Replaces the form in use (nullptr: the platform's again); not owned, it must outlive the
    // handlers created while it is installed.
    static void setCurrentForTesting(VlSspi* sspi);
};

// The platform's form: no security package is available, so credentials are never acquired.
class VlUnavailableSspi : public VlSspi {
  public:
    bool acquireCredentials(const std::u16string& package, VlSspiHandle& credentials) override;
    Status initializeContext(const VlSspiHandle& credentials, VlSspiHandle& context,
                             const std::u16string& targetName, const std::string* input,
                             VlSspiToken& output) override;
    void freeToken(VlSspiToken& token) override;
    void deleteContext(VlSspiHandle& context) override;
    void freeCredentials(VlSspiHandle& credentials) override;
};
