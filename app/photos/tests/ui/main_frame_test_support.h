// What the main frame's tests share: the outside oracles they run (the chrome's picture rebuilt
// from the program's PNGs, the stored records decoded) and small helpers.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "datastore/object/vl_datastore_object.h"
#include "datastore/session/vl_datastore_session.h"
#include "framework/record/vl_record.h"
#include "framework/tests/test_process_util.h"
#include "main_window_fixture.h"
#include "platform/ui/testing/desktop.h"

namespace main_frame_test {

inline std::string frameOracleScript() {
    return std::string(VL_SOURCE_DIR) + "/tests/oracles/main_frame_oracle.py";
}

inline std::string exact(double value) {
    std::ostringstream text;
    text.precision(17);
    text << value;
    return text.str();
}

// Runs the chrome oracle on a screenshot of the frame as it is now: the texts the frame painted
// are left out, the usage meter, status icon and cancel button are drawn where the frame put
// them. `extra` are further options. Answers the oracle's line ("ok" when it holds).
inline std::string checkChrome(ui::test::Desktop& desktop, CMainFrame& frame, bool active,
                               std::vector<std::string> extra = {}, double usageRatio = -1) {
    vl_test_process::TempDir dir;
    const std::string shot = dir.file("frame.png");
    desktop.snapshot(frame.m_hWnd).savePng(shot);
    std::vector<std::string> args = {frameOracleScript(),
                                     "chrome",
                                     shot,
                                     std::string(VL_SOURCE_DIR) + "/app/photos/res",
                                     std::string(VL_SOURCE_DIR) + "/app/photos/branding",
                                     std::to_string(frame.captionHeight()),
                                     std::to_string(frame.menuBarHeight()),
                                     active ? "1" : "0",
                                     frame.IsZoomed() ? "1" : "0"};
    // A text's box and one pixel around it (anti-aliased edges).
    for (const ui::CRect& box : frame.paintedTextBoxes()) {
        args.insert(args.end(),
                    {"--skip", std::to_string(box.left - 1), std::to_string(box.top - 1),
                     std::to_string(box.right + 1), std::to_string(box.bottom + 1)});
    }
    const ui::CPoint icon = frame.statusIconPoint();
    args.insert(args.end(), {"--status-icon", std::to_string(icon.x), std::to_string(icon.y),
                             frame.statusConnected() ? "1" : "0"});
    if (usageRatio >= 0) {
        const ui::CRect& meter = frame.usageMeterRect();
        args.insert(args.end(), {"--meter", std::to_string(meter.left), std::to_string(meter.top),
                                 exact(usageRatio)});
    }
    const CVirtualButton& cancel = frame.button(CMainFrame::kCancelImport);
    if (!cancel.m_hidden) {
        args.insert(args.end(),
                    {"--cancel", std::to_string(cancel.m_rect.left),
                     std::to_string(cancel.m_rect.top), std::to_string(cancel.chosenImage())});
    }
    args.insert(args.end(), extra.begin(), extra.end());
    const auto result = vl_test_process::run(VL_PYTHON, args);
    std::string out = result.out + result.err;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) {
        out.pop_back();
    }
    return out;
}

// The stored record at `path` decoded by tests/oracles/record_format.py: its dump lines by field
// name ("<flags> <mv> <mn> <cv> <cn> <kind> <payload>").
inline std::map<std::string, std::string> storedFields(VlDatastoreSession& session,
                                                       const VlPath& path) {
    std::map<std::string, std::string> fields;
    std::unique_ptr<VlDatastoreObject> object;
    EXPECT_EQ(session.getObject(path, object), 0) << "nothing stored at the path";
    if (!object) {
        return fields;
    }
    VlRecord* record = &object->getRecord();
    record->serialize();
    vl_test_process::TempDir dir;
    const std::string file = dir.file("stored.rec");
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(record->getBuffer()->data()),
               static_cast<std::streamsize>(record->getBuffer()->size()));
    const auto decoded = vl_test_process::run(
        VL_PYTHON, {std::string(VL_SOURCE_DIR) + "/tests/oracles/record_format.py", "tree", file});
    EXPECT_EQ(decoded.exitCode, 0) << decoded.err;
    std::istringstream lines(decoded.out);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string kind, nameHex;
        words >> kind >> nameHex;
        if (kind != "field") {
            continue;
        }
        std::string name;
        for (std::size_t i = 0; i + 1 < nameHex.size(); i += 2) {
            name += static_cast<char>(std::stoi(nameHex.substr(i, 2), nullptr, 16));
        }
        std::string rest;
        std::getline(words, rest);
        fields[name] = rest.empty() ? rest : rest.substr(1);
    }
    return fields;
}

// The payload (last word) of a decoded field line, or "" when the field is missing.
inline std::string payloadOf(const std::map<std::string, std::string>& fields,
                             const std::string& name) {
    const auto it = fields.find(name);
    if (it == fields.end()) {
        return "";
    }
    return it->second.substr(it->second.rfind(' ') + 1);
}

}  // namespace main_frame_test
