#pragma once

#include <cstdint>
#include <functional>

namespace stb {

// A settings group that tells its owner when it changed.
class TScPersistent {
 public:
  using TNotifyEvent = std::function<void(TScPersistent& sender)>;

  virtual ~TScPersistent() = default;

  void BeginUpdate() { ++update_count_; }
  void EndUpdate() {
    if (update_count_ > 0) --update_count_;
    Changed();
  }
  void SetOnChange(TNotifyEvent handler) { on_change_ = std::move(handler); }

 protected:
  void Changed() {
    if (update_count_ == 0 && on_change_) on_change_(*this);
  }

 private:
  std::int32_t update_count_ = 0;
  TNotifyEvent on_change_;
};

}  // namespace stb
