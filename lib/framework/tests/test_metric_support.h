// Helpers shared by the metrics tests: dumps as lines and log capture on one logger.
#pragma once

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "framework/log/vl_log.h"
#include "framework/metrics/vl_metric_connection_handler.h"
#include "framework/metrics/vl_metric_manager.h"
#include "framework/metrics/vl_metric_provider.h"
#include "test_support.h"

namespace metric_test {

inline std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// The dump text of one provider, or of every registered provider when `provider` is null.
inline std::string dumpText(VlMetricProvider* provider = nullptr) {
    std::string text;
    VlSockStreamPropertyMetricWriter writer(text);
    if (provider != nullptr) {
        provider->visitMetrics(writer);
    } else {
        VlMetricManager::instance().visitMetrics(writer);
    }
    return text;
}

inline std::vector<std::string> dumpLines(VlMetricProvider* provider = nullptr) {
    return splitLines(dumpText(provider));
}

// Keeps every line of one logger at `level` and above while it lives.
class LogCapture {
  public:
    LogCapture(const char16_t* logger, int level)
        : m_logger(VlLogManager::instance().getLogger(logger)) {
        auto capture = std::make_unique<vl_test::CaptureAppender>();
        m_capture = capture.get();
        m_logger->addAppender(std::move(capture));
        m_logger->setLevel(level);
    }
    ~LogCapture() {
        m_logger->removeAppenders();
        m_logger->setLevel(kLogUnset);
    }

    // The lines that hold `text`, without their line end.
    std::vector<std::u16string> matching(std::u16string_view text) const {
        std::vector<std::u16string> found;
        for (std::u16string line : m_capture->lines()) {
            while (!line.empty() && (line.back() == u'\n' || line.back() == u'\r')) {
                line.pop_back();
            }
            if (line.find(text) != std::u16string::npos) {
                found.push_back(line);
            }
        }
        return found;
    }

  private:
    VlLogger* m_logger;
    vl_test::CaptureAppender* m_capture;
};

}  // namespace metric_test
