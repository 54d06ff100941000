// Start-up steps: connections, company data, component and printer settings from the INI file.
#include <sys/stat.h>

#include <charconv>
#include <filesystem>
#include <initializer_list>

#include "app/principal.h"
#include "core/arquivo.h"
#include "core/errors.h"
#include "core/texto.h"
#include "services/configuracoes.h"
#include "services/ini.h"
#include "store/tabelas_mdfe.h"
#include "core/ui_port.h"

namespace vk::app {
namespace {

// The program's configuration file, beside the executable.
std::string ArquivoIni(const std::string& diretorioEXE) { return diretorioEXE + "VKMDFe.ini"; }

// A relative path in the INI file is relative to the program's folder.
std::string NaPastaDoPrograma(const std::string& diretorioEXE, const std::string& caminho) {
  return caminho.empty() || caminho.front() == '/' ? caminho : diretorioEXE + caminho;
}

// The accepted values of the numeric settings.
struct TFaixa {
  long long minimo, maximo;
  const char* unidade;
};
constexpr TFaixa kSegundosRede{1, 3600, "um número inteiro de segundos"};
constexpr TFaixa kSegundosEspera{0, 3600, "um número inteiro de segundos"};
constexpr TFaixa kBytesResposta{1, 1LL << 30, "um número de bytes"};

[[noreturn]] void ValorInvalido(const TIniFile& ini, const char* secao, const char* chave, const std::string& valor,
                                const std::string& aceito) {
  throw EVKException("[" + std::string(secao) + "] " + chave + " inválido em " + ini.FileName() + ": \"" + valor +
                     "\" (informe " + aceito + ").");
}

// A whole number in its range; absent or blank keeps `padrao`. Only digits pass: "1e9" or "30s"
// would otherwise be read as something the user did not write.
long long LerInteiro(const TIniFile& ini, const char* secao, const char* chave, long long padrao, const TFaixa& faixa) {
  const std::string valor = AllTrim(ini.ReadString(secao, chave, ""));
  if (valor.empty()) return padrao;
  long long n = 0;
  const auto r = std::from_chars(valor.data(), valor.data() + valor.size(), n);
  const bool digitos = valor.find_first_not_of("0123456789") == std::string::npos;
  if (!digitos || r.ec != std::errc() || r.ptr != valor.data() + valor.size() || n < faixa.minimo || n > faixa.maximo)
    ValorInvalido(ini, secao, chave, valor,
                  std::string(faixa.unidade) + " de " + std::to_string(faixa.minimo) + " a " + std::to_string(faixa.maximo));
  return n;
}

// One of a few texts; absent or blank is `padrao`.
std::string LerOpcao(const TIniFile& ini, const char* secao, const char* chave, const std::string& padrao,
                     std::initializer_list<const char*> aceitos, const char* descricao) {
  const std::string valor = AllTrim(ini.ReadString(secao, chave, ""));
  if (valor.empty()) return padrao;
  for (const char* a : aceitos)
    if (valor == a) return valor;
  ValorInvalido(ini, secao, chave, valor, descricao);
}

std::string SemBarraFinal(std::string pasta) {
  while (pasta.size() > 1 && pasta.back() == '/') pasta.pop_back();
  return pasta;
}

}  // namespace

void TfrmPrincipal::ConfiguraConexaoBD() {
  const std::string firma = SemBarraFinal(CaminhoLocal(v_.drive, v_.diretorioFirma));
  const std::string sis = SemBarraFinal(CaminhoLocal(v_.drive, "\\SIS"));
  std::error_code erro;
  if (!std::filesystem::is_directory(firma, erro))
    throw EVKException("A pasta da empresa não existe: " + firma);
  DM_->Conectar(firma, sis);
}

void TfrmPrincipal::CarregaDadosEmpresa() {
  auto& dados = DM_->ibdDADOSSIS;
  TDM::Abrir(dados);
  if (!dados.Eof()) {
    std::string* campos[] = {&EmpCNPJ, &EmpAmbienteMDFe, &EmpInsEstadual, &EmpRazaoSocial, &EmpCEP,
                             &EmpLogradouro, &EmpNumero, &EmpCompl, &EmpBairro, &EmpCidade, &EmpUF,
                             &EmpFone, &EmpEmail, &EmpRNTRC};
    const char* colunas[] = {"CGC", "CFG_MDFE", "INSEST", "EMPRESA", "CEP", "END", "NUMERO",
                             "COMPL", "BAIRRO", "CIDADE", "UF", "TELEFONE", "EMAIL", "RNTRC"};
    for (std::size_t i = 0; i < std::size(colunas); ++i) *campos[i] = dados.FieldByName(colunas[i]).AsString();
  }
  auto& sicep = DM_->ibdSICEP;
  sicep.Close();
  sicep.SetPasta(SemBarraFinal(CaminhoLocal(v_.drive, v_.auxDir.empty() ? std::string(".") : v_.auxDir)));
  TDM::Abrir(sicep);
  const std::string cocep = EmpCEP.substr(0, DeslocamentoCaractere(EmpCEP, 5));
  if (sicep.Locate("COCEP", {cocep})) EmpCodCidade = sicep.FieldByName("COMUNICIPI").AsString();
  sicep.Close();
  dados.Close();
}

void TfrmPrincipal::ConfiguraEmissorMDFe() {
  for (const auto* pasta : {&caminhoFirma, &caminhoXML, &caminhoPDF})
    ::mkdir(SemBarraFinal(*pasta).c_str(), 0777);  // one level each; a failure shows up later
  // What a run killed half-way through writing left behind; a run at work keeps its own.
  const auto inicio = std::filesystem::file_time_type::clock::now();
  for (const auto* pasta : {&caminhoXML, &caminhoPDF}) RemoverTemporariosAbandonados(*pasta, inicio);

  // A folder under the INI's name would read as an empty file, and the first setting written back
  // would fail with a message about a rename.
  std::error_code erroIni;
  if (std::filesystem::is_directory(ArquivoIni(v_.diretorioEXE), erroIni))
    throw EVKException("O arquivo de configuração " + ArquivoIni(v_.diretorioEXE) +
                       " é uma pasta, não um arquivo: remova ou renomeie a pasta e execute o programa de novo.");
  TIniFile ini(ArquivoIni(v_.diretorioEXE));
  auto& cfg = EmissorMDFe_->Configuracoes();
  cfg.Certificados().NumeroSerie(ini.ReadString("Certificado", "NumSerie", ""));
  const std::string loja = ini.ReadString("Certificado", "Loja", "");
  if (!loja.empty()) cfg.Certificados().Loja = NaPastaDoPrograma(v_.diretorioEXE, loja);
  cfg.Certificados().ModuloPKCS11 = NaPastaDoPrograma(v_.diretorioEXE, ini.ReadString("Certificado", "ModuloPKCS11", ""));
  cfg.WebServices().Ambiente(EmpAmbienteMDFe == "P" ? taProducao : taHomologacao);
  cfg.WebServices().UF(EmpUF);
  cfg.WebServices().Visualizar = false;
  cfg.Geral().PathSalvar(caminhoXML);
  cfg.Geral().PathSchemas = v_.diretorioEXE + "Schemas/";
  EmissorDAMDFE_->PathPDF(caminhoPDF);

  // Deployment settings of the web services (hosts, CA bundle, time-outs).
  auto& ws = cfg.WebServices();
  if (auto t = ini.ReadString("WebServices", "HostProducao", ""); !t.empty()) ws.HostProducao = t;
  if (auto t = ini.ReadString("WebServices", "HostHomologacao", ""); !t.empty()) ws.HostHomologacao = t;
  if (auto t = ini.ReadString("WebServices", "CABundle", ""); !t.empty()) ws.CABundle = NaPastaDoPrograma(v_.diretorioEXE, t);
  ws.TimeoutConexao = LerInteiro(ini, "WebServices", "TimeoutConexao", ws.TimeoutConexao, kSegundosRede);
  ws.Timeout = LerInteiro(ini, "WebServices", "Timeout", ws.Timeout, kSegundosRede);
  // A limit that guards the memory and the disk against an answer of any size.
  ws.TamanhoMaximoResposta = LerInteiro(ini, "WebServices", "TamanhoMaximoResposta", ws.TamanhoMaximoResposta, kBytesResposta);

  // Layout of the manifests and events: 1.00 unless the INI says 3.00.
  cfg.Geral().Versao(LerOpcao(ini, "MDFE", "Versao", "1.00", {"1.00", "3.00"}, "1.00 ou 3.00"));
  esperaRegistroMs_ = static_cast<int>(LerInteiro(ini, "MDFE", "EsperaBloqueio", esperaRegistroMs_ / 1000, kSegundosEspera) * 1000);
  contingenciaConfigurada_ = LerOpcao(ini, "MDFE", "Contingencia", "0", {"0", "1"}, "0 ou 1") == "1";

  // The first run writes the layout's default; a program folder the user cannot write keeps it
  // unwritten, which reads the same.
  if (AllTrim(ini.ReadString("MDFE", "DAMDFE", "")).empty()) {
    try {
      ini.WriteString("MDFE", "DAMDFE", "0");
    } catch (const std::exception&) {
    }
  }
  const bool paisagem = LerOpcao(ini, "MDFE", "DAMDFE", "0", {"0", "1"}, "0 para retrato ou 1 para paisagem") == "1";
  arquivoModeloDAMDFE = v_.diretorioEXE + (paisagem ? "Report/DAMDFe_Paisagem.vkr" : "Report/DAMDFe_Retrato.vkr");
  AplicarModeloDAMDFE();
  EmissorDAMDFE_->Logo = ini.ReadString("MDFE", "LogoMarca", "");
}

}  // namespace vk::app

namespace vk::app {

void TfrmPrincipal::CriaTabela() {
  for (const auto& o : store::CriaTabela(DM_->pastaFirma))
    if (o.Erro()) MessageDlgBr(o.Mensagem(), TMsgDlgType::mtInformation, mbOK);
}

}  // namespace vk::app
