// `mdfe assinar`: signs a manifest or event document with a certificate of the store.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "services/assinatura.h"
#include "services/certificados.h"
#include "services/configuracoes.h"
#include "services/ini.h"
#include "tools/mdfe/comando.h"

namespace vk::ferramenta {
namespace {

// Exit code for wrong usage. Files that cannot be read and failed signatures return 1.
constexpr int kUsoErrado = 64;
const char* const kUso = "assinar ARQUIVO --serie SERIAL [--loja PASTA] [--config ARQUIVO.ini]";

// "-" reads standard input to its end. Binary mode keeps the bytes, CR LF included, exactly as
// given to the signer. Returns false only when the file cannot be opened.
bool LerTexto(const std::string& caminho, std::string& texto) {
  if (caminho == "-") {
    texto.assign(std::istreambuf_iterator<char>(std::cin), {});
    return true;
  }
  std::ifstream in(caminho, std::ios::binary);
  if (!in) return false;
  texto.assign(std::istreambuf_iterator<char>(in), {});
  return true;
}

int Assinar(const std::vector<std::string>& args) {
  const TArgs a = AnalisarArgs(args, {"serie", "loja", "config"});
  if (a.posicionais.size() != 1) {
    std::cerr << "Uso: mdfe " << kUso << "\n";
    return kUsoErrado;
  }
  // The INI gives the defaults ([Certificado] NumSerie and Loja); explicit options win.
  std::string serie, loja;
  // A config path that is not a regular file stops the command, rather than running with no INI
  // defaults.
  if (a.Tem("config")) {
    if (!std::filesystem::is_regular_file(a.Valor("config"))) {
      std::cerr << "Arquivo de configuração não encontrado: " << a.Valor("config") << "\n";
      return 1;
    }
    const TIniFile ini(a.Valor("config"));
    serie = ini.ReadString("Certificado", "NumSerie", "");
    loja = ini.ReadString("Certificado", "Loja", "");
  }
  serie = a.Valor("serie", serie);
  loja = a.Valor("loja", loja);
  // The series may come from the INI or from --serie. Without either the command is refused, while
  // an empty store path is accepted.
  if (serie.empty()) {
    std::cerr << "Informe o número de série do certificado (--serie).\n";
    return kUsoErrado;
  }
  std::string xml;
  if (!LerTexto(a.posicionais[0], xml)) {
    std::cerr << "Não foi possível ler o arquivo " << a.posicionais[0] << "\n";
    return 1;
  }

  // Only the signed XML goes to standard output and messages go to standard error, so the result
  // can be redirected to a file.
  TConfiguracoes conf;
  conf.Certificados().Loja = loja;
  conf.Certificados().NumeroSerie(serie);
  const TCertificado& certificado = conf.Certificados().GetCertificado();
  std::string mensagem, assinado;
  if (!vk::Assinar(xml, certificado, mensagem, assinado)) {
    std::cerr << mensagem << "\n";
    return 1;
  }
  std::cout << assinado << "\n";
  return 0;
}

// Built during static initialization, this registers the command's name, usage line, help text and
// handler.
const TRegistro registro({"assinar", kUso,
                          "Assina um MDF-e ou evento com o certificado da loja (PKCS#12 ou PEM) e mostra o XML "
                          "assinado. A senha do PKCS#12 vem de ARQUIVO.senha (modo 600) ou de VKMDFE_CERT_PASSWORD.",
                          Assinar});

}  // namespace
}  // namespace vk::ferramenta
