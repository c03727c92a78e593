// AutoUpdaterTask: downloads the installer, checks its signature and signer, starts it and
// ends the program so that the installer can replace it.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "framework/task/vl_task.h"
#include "web/web_post.h"

// The payload of 0x8044, by value: the receiver never reads into the running task.
struct UpdateProgress {
    float megabytesDone = 0;
    float megabytesTotal = 0;
};

// Where the updater reads and writes, and how it ends the program. The defaults are the
// program's; tests give their own.
struct AutoUpdaterSettings {
    std::u16string updatePath;  // the installer's address; its signature is at + ".p7s"
    // A new private folder (0700) is made below this one for the installer.
    std::filesystem::path downloadParent;
    std::filesystem::path trustAnchors;  // PEM file of the anchors the signer must chain to
    std::string signerName = "Velmorant, Inc.";
    // Called after a successful start; must not return in the program.
    std::function<void()> exitProgram;

    // update_path of the login manager, a folder named by branding 2031 under the cache home,
    // "update-anchors.pem" beside the program, and the fast exit (databases closed,
    // "LOGGING ENDS", exit code 0).
    static AutoUpdaterSettings programDefaults();
};

// Posts to its owner (the login dialog): 0x8043 once the answer's length is known, 0x8044
// with an UpdateProgress payload after blocks 1, 21, 41, ... and at the end of the copy, and
// 0x804A with the failed step (0 download, 1 verification, 2 launch). Logger
// "photos.autoupdater".
class AutoUpdaterTask : public VlTask {
  public:
    static constexpr std::size_t kBlockSize = 4098;
    static constexpr std::uint64_t kMaxSignatureBytes = 1 << 20;

    AutoUpdaterTask(WebPost owner, VlTaskManager* manager,
                    AutoUpdaterSettings settings = AutoUpdaterSettings::programDefaults());
    ~AutoUpdaterTask() override;

    // Sets the cancelled flag, then cancels the task, waiting for it when it runs: never on
    // the thread that must keep dispatching.
    void cancel() override;
    // Sets the cancelled flag and returns at once; a running download stops within a second.
    void requestCancel();
    void execute() override;

    // Where the installer is written (known once execute has made its folder).
    std::filesystem::path installerPath() const;

  private:
    class Download;

    bool download();
    bool verify();
    bool verifySignature();
    bool launch();
    bool makeInstallerFile(int& fd);
    void post(ui::UINT message, ui::WPARAM wParam, std::unique_ptr<ui::MsgPayload> payload);

    WebPost m_owner;
    AutoUpdaterSettings m_settings;
    std::atomic<bool> m_bCancelled{false};
    std::filesystem::path m_installerPath;
};
