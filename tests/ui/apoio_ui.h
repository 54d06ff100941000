#pragma once
// Helpers of the window tests: scripted answers to modal windows and per-test folders.
#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <filesystem>
#include <functional>
#include <string>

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
