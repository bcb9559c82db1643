#pragma once

#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <functional>
#include <string>
#include <vector>

namespace stb::test {

// Answers the application's modal message boxes as they come: each is
// recorded and closed with OK once `may_close` agrees (by default at once).
class MessageAnswerer {
 public:
  static constexpr int kPollMs = 5;  // how often the open boxes are looked at

  MessageAnswerer() {
    timer_.setInterval(kPollMs);
    QObject::connect(&timer_, &QTimer::timeout, [this] { Answer(); });
    timer_.start();
  }

  std::function<bool(const std::string& text)> may_close = [](const std::string&) { return true; };
  std::function<void(const std::string& text)> on_open;
  std::vector<std::string> opened;
  std::vector<std::string> answered;

 private:
  void Answer() {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box) return;
    const std::string text = box->text().toStdString();
    if (box->property("stb_seen").isNull()) {
      box->setProperty("stb_seen", true);
      opened.push_back(text);
      if (on_open) on_open(text);
    }
    if (!may_close(text)) return;
    answered.push_back(text);
    box->accept();
  }

  QTimer timer_;
};

}  // namespace stb::test
