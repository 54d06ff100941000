// Start-up steps: connections, company data, component and printer settings from the INI file.
#include <sys/stat.h>

#include <filesystem>

#include "app/principal.h"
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
  if (auto t = ini.ReadString("WebServices", "TimeoutConexao", ""); !t.empty()) {
    try { ws.TimeoutConexao = std::stol(t); } catch (const std::exception&) {}
  }
  if (auto t = ini.ReadString("WebServices", "Timeout", ""); !t.empty()) {
    try { ws.Timeout = std::stol(t); } catch (const std::exception&) {}
  }
  // A limit the user cannot have meant (text, zero, negative) is reported rather than replaced:
  // it guards the memory and the disk against an answer of any size.
  if (auto t = ini.ReadString("WebServices", "TamanhoMaximoResposta", ""); !AllTrim(t).empty()) {
    t = AllTrim(t);
    std::size_t usados = 0;
    long long bytes = 0;
    try {
      bytes = std::stoll(t, &usados);
    } catch (const std::exception&) {
      usados = 0;
    }
    if (usados != t.size() || bytes <= 0)
      throw EVKException("TamanhoMaximoResposta inválido em " + ArquivoIni(v_.diretorioEXE) + ": \"" + t +
                         "\" (informe um número de bytes).");
    ws.TamanhoMaximoResposta = bytes;
  }

  // Layout of the manifests and events: 1.00 unless the INI says 3.00 (an unknown value stops here).
  cfg.Geral().Versao(ini.ReadString("MDFE", "Versao", "1.00"));

  if (auto t = ini.ReadString("MDFE", "EsperaBloqueio", ""); !t.empty()) {
    try {
      const long segundos = std::stol(t);
      if (segundos >= 0 && segundos <= 3600) esperaRegistroMs_ = static_cast<int>(segundos * 1000);
    } catch (const std::exception&) {}
  }

  contingenciaConfigurada_ = AllTrim(ini.ReadString("MDFE", "Contingencia", "0")) == "1";

  int layout = 0;
  try {
    std::string texto = ini.ReadString("MDFE", "DAMDFE", "");
    if (texto.empty()) {
      ini.WriteString("MDFE", "DAMDFE", "0");
      texto = ini.ReadString("MDFE", "DAMDFE", "");
    }
    std::size_t usados = 0;
    layout = std::stoi(texto, &usados);
    if (usados != texto.size()) layout = 0;
  } catch (const std::exception&) {
    layout = 0;
  }
  arquivoModeloDAMDFE.clear();
  if (layout == 0) arquivoModeloDAMDFE = v_.diretorioEXE + "Report/DAMDFe_Retrato.vkr";
  if (layout == 1) arquivoModeloDAMDFE = v_.diretorioEXE + "Report/DAMDFe_Paisagem.vkr";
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
