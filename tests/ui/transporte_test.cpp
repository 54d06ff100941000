// The HTTP transport keeps the windows alive during a slow exchange and answers as before.
#include <gtest/gtest.h>
#include <httplib.h>

#include <QApplication>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "services/transporte_http.h"
#include "ui/common/aguarde.h"

namespace vk::ui {
namespace {

// A plain HTTP server on a free loopback port: /lento answers once Responder() was called (the
// test calls it on the event it waits for; the limit only keeps a broken client from hanging the
// run, below the request's own time-out), /erro with 500.
class TServidorLento {
 public:
  TServidorLento() {
    servidor_.Post("/lento", [this](const httplib::Request& req, httplib::Response& res) {
      std::unique_lock g(m_);
      cv_.wait_for(g, std::chrono::seconds(15), [this] { return liberado_; });
      res.set_content("resposta:" + req.body, "application/soap+xml");
    });
    servidor_.Post("/erro", [](const httplib::Request&, httplib::Response& res) { res.status = 500; });
    porta_ = servidor_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { servidor_.listen_after_bind(); });
    while (!servidor_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ~TServidorLento() {
    Responder();
    servidor_.stop();
    thread_.join();
  }
  // From now on /lento answers, the requests already waiting included.
  void Responder() {
    std::lock_guard g(m_);
    liberado_ = true;
    cv_.notify_all();
  }
  TRequisicaoHTTP Requisicao(const std::string& caminho) const {
    TRequisicaoHTTP r;
    r.url = "http://127.0.0.1:" + std::to_string(porta_) + caminho;
    r.soapAction = "acao";
    r.corpo = "<x/>";
    r.timeout = 20;
    return r;
  }

 private:
  httplib::Server servidor_;
  std::mutex m_;
  std::condition_variable cv_;
  bool liberado_ = false;
  int porta_ = 0;
  std::thread thread_;
};

TEST(TransporteHTTP, ProgressRunsWhileTheServerIsSilent) {
  TServidorLento servidor;
  TTransporteCurl t;
  int chamadas = 0;
  // The server stays silent until the tenth call: without calls during the exchange it never answers.
  t.Progresso = [&] {
    if (++chamadas == 10) servidor.Responder();
  };
  EXPECT_EQ(t.Post(servidor.Requisicao("/lento")), "resposta:<x/>");
  EXPECT_GE(chamadas, 10);
}

struct TErroNoProgresso : std::runtime_error {
  TErroNoProgresso() : std::runtime_error("interrompido") {}
};

TEST(TransporteHTTP, AnExceptionFromProgressAbandonsTheRequest) {
  TServidorLento servidor;
  TTransporteCurl t;
  int chamadas = 0;
  t.Progresso = [&chamadas] {
    if (++chamadas == 3) throw TErroNoProgresso();
  };
  EXPECT_THROW(t.Post(servidor.Requisicao("/lento")), TErroNoProgresso);
  EXPECT_EQ(chamadas, 3);
  // The transport is usable again afterwards.
  servidor.Responder();
  t.Progresso = [] {};
  EXPECT_EQ(t.Post(servidor.Requisicao("/lento")), "resposta:<x/>");
}

// Failures read the same with and without the progress callback.
struct TCasoFalha {
  const char* nome;
  const char* caminho;  // empty: a port nobody listens on
  const char* trecho;
};
class FalhaHTTP : public ::testing::TestWithParam<std::tuple<TCasoFalha, bool>> {};
TEST_P(FalhaHTTP, SameMessageWithOrWithoutProgress) {
  const auto& [caso, comProgresso] = GetParam();
  TServidorLento servidor;
  servidor.Responder();
  TRequisicaoHTTP req = servidor.Requisicao(caso.caminho);
  if (!*caso.caminho) req.url = "http://127.0.0.1:1/lento";
  TTransporteCurl t;
  if (comProgresso) t.Progresso = [] {};
  try {
    t.Post(req);
    FAIL() << "no failure";
  } catch (const EHTTPException& e) {
    EXPECT_NE(std::string(e.what()).find(caso.trecho), std::string::npos) << e.what();
  }
}
INSTANTIATE_TEST_SUITE_P(
    Casos, FalhaHTTP,
    ::testing::Combine(::testing::Values(TCasoFalha{"SemServidor", "", "Não foi possível conectar ao servidor"},
                                         TCasoFalha{"Status500", "/erro", "HTTP/1.1 500"}),
                       ::testing::Bool()),
    [](const auto& i) {
      return std::string(std::get<0>(i.param).nome) + (std::get<1>(i.param) ? "ComProgresso" : "SemProgresso");
    });

TEST(TransporteHTTP, TheWindowedTransportKeepsTimersTicking) {
  TServidorLento servidor;
  ui::Aguarde(std::string("Enviando MDF-e"));
  ASSERT_NE(frmAguarde(), nullptr);
  int tiques = 0;
  QTimer relogio;
  // The answer comes after the fifth tick, so only a transport that lets the timer fire gets it in time.
  QObject::connect(&relogio, &QTimer::timeout, [&] {
    if (++tiques == 5) servidor.Responder();
  });
  relogio.start(20);
  const std::string resposta = TransporteProcessando()->Post(servidor.Requisicao("/lento"));
  relogio.stop();
  const bool visivel = frmAguarde() && frmAguarde()->isVisible();
  ui::Aguarde(std::string());
  EXPECT_EQ(resposta, "resposta:<x/>");
  EXPECT_TRUE(visivel);
  // Without events processed during the exchange the timer would not have fired at all.
  EXPECT_GE(tiques, 5);
}

}  // namespace
}  // namespace vk::ui
