// Owned data that travels with a posted message.
//
// The poster hands over a std::unique_ptr<MsgPayload>; the handler that takes it owns it, and
// a payload nobody takes is freed after dispatch (or with its message when the target window
// is gone). So a message never carries a raw pointer across threads.
#pragma once

#include <memory>
#include <utility>

namespace ui {

class MsgPayload {
  public:
    virtual ~MsgPayload() = default;
};

// A payload holding one value of type T.
template <class T>
class ValuePayload : public MsgPayload {
  public:
    explicit ValuePayload(T value) : m_value(std::move(value)) {}
    T& value() { return m_value; }
    const T& value() const { return m_value; }

  private:
    T m_value;
};

template <class T>
std::unique_ptr<MsgPayload> MakePayload(T value) {
    return std::make_unique<ValuePayload<T>>(std::move(value));
}

// The value of `payload` when it holds a T, else null.
template <class T>
T* PayloadValue(MsgPayload* payload) {
    auto* typed = dynamic_cast<ValuePayload<T>*>(payload);
    return typed == nullptr ? nullptr : &typed->value();
}

}  // namespace ui
