// UiHost: the interface layer that carries the application: the main window, the UI thread's
// loop and what the application asks of the screen.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/ui/base/win_types.h"

class MainFrameSink;
class UserPrompt;

class UiHost {
  public:
    // The modifier keys held when the program started.
    struct ModifierKeys {
        bool ctrl = false;
        bool shift = false;
        bool alt = false;
    };

    virtual ~UiHost() = default;

    // Opens what the host shows its windows on, before start-up writes anything for the
    // person; false when it cannot be opened, after saying why on standard error (the start
    // then ends with 1). A host without windows needs nothing.
    virtual bool openDisplay() { return true; }
    // Creates the main window, hidden (the document template's frame with its view); false
    // when it cannot be made. At most once.
    virtual bool createMainWindow() = 0;
    // The main frame once created, else null.
    virtual MainFrameSink* mainFrame() = 0;
    virtual UserPrompt& prompt() = 0;

    // Runs the UI thread's loop on the calling thread until endLoop; answers endLoop's code.
    virtual int runLoop() = 0;
    // Ends runLoop with `exitCode`; callable from any thread.
    virtual void endLoop(int exitCode) = 0;
    // Runs `work` on the UI thread once its loop runs, after what was posted before; callable
    // from any thread.
    virtual void runOnUiThread(std::function<void()> work) = 0;

    virtual ui::SIZE screenSize() = 0;
    // Bits per pixel of the screen.
    virtual int colorDepth() = 0;
    virtual ModifierKeys modifierKeysAtStart() = 0;

    // Whether the first sign-in makes the program start at log-in (writes its autostart entry).
    // A host without windows runs at a terminal, for a trial, a test or a script: a person who
    // only tried it there must not get the window at her next log-in.
    virtual bool startsAtLogIn() const { return true; }

    // The program is about to start again (the local store reset): commands typed from now on
    // are not run here but kept for the new start. Called on the UI thread.
    virtual void keepInputForRestart() {}
    // The input kept for the new start, as typed; empty for a host that reads none. Called just
    // before the process is replaced, which hands it on in the environment variable below.
    virtual std::string takeInputForRestart() { return {}; }
    static constexpr char kKeptInputVariable[] = "VL_PHOTOS_KEPT_INPUT";

    // The keys named in a VL_PHOTOS_KEYS text ("ctrl", "shift" and "alt", any case, separated
    // by commas or blanks); null names none. How a host without a keyboard to read is told
    // which keys to take as held at start.
    static ModifierKeys parseModifierKeys(const char* text);
};
