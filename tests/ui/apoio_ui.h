#pragma once
// Helpers of the window tests: scripted answers to modal windows and per-test folders.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace vk::ui::teste {

// Acts on the next modal window as soon as it is up (a scripted answer). Gives up after 5 s.
inline void Responder(std::function<void(QWidget*)> acao) {
  auto* timer = new QTimer;
  auto tentativas = std::make_shared<int>(0);
  QObject::connect(timer, &QTimer::timeout, [timer, acao, tentativas] {
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal && ++*tentativas < 500) return;
    timer->stop();
    timer->deleteLater();
    if (modal) acao(modal);
  });
  timer->start(10);
}

// Scripted answers for a run that opens several windows in turn: every few milliseconds (whenever
// the program lets events through) `aCadaTique` looks at the screen, and each new modal window is
// handed once to `responder`, from the event loop of that window, so it may open further ones.
class TRoteiro {
 public:
  explicit TRoteiro(std::function<void(QWidget*)> responder, std::function<void()> aCadaTique = {})
      : responder_(std::move(responder)), aCadaTique_(std::move(aCadaTique)) {
    relogio_.start();
    QObject::connect(&timer_, &QTimer::timeout, [this] { Tique(); });
    timer_.start(5);
  }
  int Tiques() const { return tiques_; }

 private:
  void Tique() {
    ++tiques_;
    if (aCadaTique_) aCadaTique_();
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal || !modal->isVisible()) return;
    for (const auto& [visto, quando] : vistos_)
      if (visto == modal) {
        // A window the script left open would hang the test: it fails and is closed instead.
        if (relogio_.elapsed() - quando > 30000) {
          ADD_FAILURE() << "window left open by the script: " << modal->metaObject()->className() << " \""
                        << modal->windowTitle().toStdString() << "\"";
          if (auto* d = qobject_cast<QDialog*>(modal)) d->reject();
          else modal->close();
        }
        return;
      }
    vistos_.emplace_back(modal, relogio_.elapsed());
    QTimer::singleShot(0, modal, [this, modal] { responder_(modal); });
  }
  std::function<void(QWidget*)> responder_;
  std::function<void()> aCadaTique_;
  std::vector<std::pair<QPointer<QWidget>, qint64>> vistos_;
  QElapsedTimer relogio_;
  QTimer timer_;
  int tiques_ = 0;
};

// A folder of its own for each test, removed at the end.
class TPastaTemp {
 public:
  TPastaTemp() {
    std::string modelo = (std::filesystem::temp_directory_path() / "vkui-XXXXXX").string();
    caminho_ = mkdtemp(modelo.data());
  }
  ~TPastaTemp() {
    std::error_code ec;
    std::filesystem::remove_all(caminho_, ec);
  }
  std::string operator/(const std::string& nome) const { return (caminho_ / nome).string(); }
  const std::filesystem::path& Caminho() const { return caminho_; }

 private:
  std::filesystem::path caminho_;
};

}  // namespace vk::ui::teste
