// Closing and cancelling an authorized manifest through signed events.
#include <filesystem>

#include "app/principal.h"
#include "app/textos.h"
#include "core/texto.h"
#include "core/ui_port.h"
#include "services/evento_mdfe.h"
#include "services/manifestos.h"
#include "services/webservices.h"

namespace vk::app {
namespace {

void JanelaNaoAutorizado(TfrmPrincipal& f) {
  auto janela = f.NovoRetorno();
  janela->Adicionar(kCabecalhoMDFe);
  janela->Adicionar("");
  janela->Adicionar(" Este MDF-e ainda não está autorizado!");
  janela->ShowModal();
}

// The answer of the event in the return window (closing step 7).
void PreencherRetornoEvento(TfrmRetornoMDFe& janela, const TRetInfEvento& r) {
  janela.Adicionar(kCabecalhoMDFe);
  janela.Adicionar("");
  janela.Adicionar(" Código de retorno: " + std::to_string(r.cStat));
  janela.Adicionar(" Motivo: " + r.xMotivo);
  janela.Adicionar(" UF: " + CodigoParaUF(r.cOrgao));
  janela.Adicionar(" Data e Hora do recebimento: " + DataHoraCompleta(r.dhRegEvento));
  janela.Adicionar(" Chave do MDF-e: " + r.chMDFe);
  janela.Adicionar(" Protocolo: " + r.nProt);
  janela.Adicionar(" Evento: " + r.xEvento);
}

}  // namespace

// Exit status of an event the component did not register.
int TfrmPrincipal::CodigoFalhaEvento(const std::exception& e) {
  const auto& env = EmissorMDFe_->WebServices().EnvEvento();
  if (env.cStat != 0) return csRecusado;
  return CodigoDoErro(e);
}

// The saved file of a registered (authorized) manifest, named by the register's key. The key comes
// from a table: only its digits name the file, so that the name cannot reach outside the XML folder.
// Empty after telling why when the manifest is not registered or its file is missing.
std::string TfrmPrincipal::XmlRegistrado(const std::string& codigo, const std::string& serie) {
  auto& reg = DM_->ibdSIMDFEREG;
  TDM::Abrir(reg);
  if (!reg.Locate("CODIGO_MD;SERIE_MD", {codigo, serie})) {
    JanelaNaoAutorizado(*this);
    Resultado(csEstado);
    return {};
  }
  const std::string chave = SomenteDigitos(reg.FieldByName("CHAVE").AsString());
  const std::string arquivo = ArquivoNaPasta(caminhoXML, chave + "-MDFe.xml");
  if (!ArquivoExiste(arquivo)) {
    mensagem = TextoXMLNaoEncontrado() + "\r O arquivo " + ArquivoNaPasta(caminhoXML, chave + "-mdfe.xml") +
               " não existe.";
    Resultado(csEstado);
    return {};
  }
  if (DocumentoProcessado(arquivo)) return arquivo;
  // Empty, unreadable, or the signed document without its protocol (a recording that stopped
  // half-way): the last one is rebuilt from the situation query.
  std::string causa;
  std::error_code erro;
  if (std::filesystem::file_size(arquivo, erro) == 0 && !erro) {
    causa = "está vazio";
  } else {
    causa = ReconstruirProcessado(chave, arquivo);
    if (causa.empty() && DocumentoProcessado(arquivo)) return arquivo;
  }
  mensagem = TextoXMLNaoEncontrado() + "\r O arquivo " + arquivo + " " + causa + ".";
  Resultado(csEstado);
  return {};
}

std::string TfrmPrincipal::TextoXMLNaoEncontrado() const {
  return kCabecalhoMDFe + "\r\r XML não encontrado no diretório: " + caminhoXML + "!";
}

const TRetInfEvento& TfrmPrincipal::RetornoDoEvento() {
  auto* ret = EmissorMDFe_->WebServices().EnvEvento().EventoRetorno();
  if (!ret || ret->retEvento.Count() == 0) throw EVKException("Retorno do evento vazio.");
  return ret->retEvento.Items(0).RetInfEvento;
}

TInfEvento& TfrmPrincipal::PrepararEvento(const std::string& arquivoXML, TpcnTpEvento tipo) {
  auto& manifestos = EmissorMDFe_->Manifestos();
  manifestos.Clear();
  manifestos.LoadFromFile(arquivoXML, true);
  auto& eventos = EmissorMDFe_->EventoMDFe().Evento;
  eventos.Clear();
  const TMDFe& m = manifestos.Items(0).MDFe;
  auto& ev = eventos.Add().InfEvento;
  ev.chMDFe = ChaveDoId(m.infMDFe.ID);
  ev.CNPJ = EmpCNPJ;
  ev.dhEvento = Now();
  ev.tpEvento = tipo;
  ev.nSeqEvento = 1;
  ev.detEvento.nProt = m.procMDFe.nProt;
  return ev;
}

void TfrmPrincipal::EncerraMDFe(const std::string& codigo_, const std::string& serie_) {
  const std::string codigo = StrZero2(codigo_, 9, 0), serie = StrZero2(serie_, 3, 0);
  auto& mdfe = DM_->IBDSIMDFE;
  TDM::Abrir(mdfe);
  if (mdfe.Locate("CODIGO_MD;SERIE", {codigo, serie}) && mdfe.FieldByName("STATUS").AsString() == "E") {
    MessageDlgBr("MDF-e já encerrado!", TMsgDlgType::mtInformation, mbOK);
    Resultado(csEstado);
    return;
  }
  const std::string arquivo = XmlRegistrado(codigo, serie);
  if (arquivo.empty()) return;

  auto& ev = PrepararEvento(arquivo, teEncerramento);
  const TMDFe& m = EmissorMDFe_->Manifestos().Items(0).MDFe;
  if (m.infDoc.infMunDescarga.Count() == 0)
    throw EVKException("O MDF-e não tem município de descarregamento.");
  ev.detEvento.dtEnc = Date();
  ev.detEvento.cMun = m.infDoc.infMunDescarga.Items(0).cMunDescarga;
  ev.detEvento.cUF = std::stoi(std::to_string(ev.detEvento.cMun).substr(0, 2));

  Aguarde("Encerrando MDF-e");
  try {
    EmissorMDFe_->EnviarEventoMDFe(1);
  } catch (const std::exception& e) {
    Aguarde("");
    mensagem = e.what();
    Resultado(CodigoFalhaEvento(e));
    return;
  }
  Aguarde("");
  TDM::Abrir(mdfe);
  if (mdfe.Locate("CODIGO_MD;SERIE", {codigo, serie}) && mdfe.FieldByName("STATUS").AsString() != "E") {
    GravarAguardando(mdfe, "SIMDFE", [&] { mdfe.FieldByName("STATUS").SetAsString("E"); });
  }
  auto janela = NovoRetorno();
  PreencherRetornoEvento(*janela, RetornoDoEvento());
  janela->LoadXML(v_.diretorioEXE);
  const std::string enviado = ArquivoNaPasta(caminhoXML, SomenteDigitos(ChaveDoId(m.infMDFe.ID)) + "-mdfe.xml");
  if (ArquivoExiste(enviado)) janela->MostrarXMLEnviado(enviado);
  janela->ShowModal();
  Resultado(csSucesso);
}

void TfrmPrincipal::CancelaMDFe(const std::string& codigo_, const std::string& serie_, const std::string& motivo) {
  const std::string codigo = StrZero2(codigo_, 9, 0), serie = StrZero2(serie_, 3, 0);
  auto& mdfe = DM_->IBDSIMDFE;
  TDM::Abrir(mdfe);
  const std::string status =
      mdfe.Locate("CODIGO_MD;SERIE", {codigo, serie}) ? mdfe.FieldByName("STATUS").AsString() : std::string();
  if (status == "C") {
    MessageDlgBr("MDF-e já cancelado!", TMsgDlgType::mtInformation, mbOK);
    Resultado(csEstado);
    return;
  }
  const std::string arquivo = XmlRegistrado(codigo, serie);
  if (arquivo.empty()) return;

  auto janela = NovoRetorno();
  auto& ev = PrepararEvento(arquivo, teCancelamento);
  ev.detEvento.xJust = motivo;
  const std::string id = EmissorMDFe_->Manifestos().Items(0).MDFe.infMDFe.ID;

  Aguarde("Cancelando MDF-e");
  try {
    EmissorMDFe_->EnviarEventoMDFe(1);
  } catch (const std::exception& e) {
    Aguarde("");
    mensagem = e.what();
    janela->DefinirTexto(mensagem);
    janela->ShowModal();
    janela.reset();
    mensagem.clear();
    Resultado(CodigoFalhaEvento(e));
    return;
  }
  Aguarde("");
  TDM::Abrir(mdfe);
  if (mdfe.Locate("CODIGO_MD;SERIE", {codigo, serie}) && mdfe.FieldByName("STATUS").AsString() != "C") {
    GravarAguardando(mdfe, "SIMDFE", [&] { mdfe.FieldByName("STATUS").SetAsString("C"); });
  }
  auto& reg = DM_->ibdSIMDFEREG;
  TDM::Abrir(reg);
  if (reg.Locate("CODIGO_MD;SERIE_MD", {codigo, serie})) {
    GravarAguardando(reg, "SIMDFEREG", [&] { reg.FieldByName("MOTIVO").SetAsString(motivo); });
  }
  PreencherRetornoEvento(*janela, RetornoDoEvento());
  janela->LoadXML(v_.diretorioEXE);
  const std::string enviado = ArquivoNaPasta(caminhoXML, SomenteDigitos(ChaveDoId(id)) + "-mdfe.xml");
  if (ArquivoExiste(enviado)) janela->MostrarXMLEnviado(enviado);
  janela->ShowModal();
  Resultado(csSucesso);
}

}  // namespace vk::app
