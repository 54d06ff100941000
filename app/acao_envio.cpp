// Action 4: build, sign, send and record one manifest; or, for a manifest the authorizer already
// granted, complete whatever of its recording is missing without sending it again.
#include <strings.h>

#include <cstdlib>
#include <filesystem>
#include <set>

#include "app/principal.h"
#include "app/textos.h"
#include "app/trava_manifesto.h"
#include "app/ui_console.h"
#include "core/arquivo.h"
#include "core/fuso_horario.h"
#include "core/texto.h"
#include "core/ui_port.h"
#include "mdfe/leiaute300.h"
#include "mdfe/utils.h"
#include "services/manifestos.h"
#include "services/webservices.h"
#include "services/webservices300.h"
#include "store/cdx.h"
#include "store/espera.h"
#include "store/expressao.h"
#include "store/verificacao.h"

namespace vk::app {
namespace {

std::string SemZeros(const std::string& t) {
  std::size_t i = 0;
  while (i + 1 < t.size() && t[i] == '0') ++i;
  return t.substr(i);
}

// The keys of the documents a manifest carries in its XML: only these get the manifest's number.
std::set<std::string> ChavesDosDocumentos(const TMDFe& m) {
  std::set<std::string> chaves;
  for (const auto& d : m.infDoc.infMunDescarga) {
    for (const auto& n : d.infNFe) chaves.insert(n.chNFe);
    for (const auto& c : d.infCTe) chaves.insert(c.chCTe);
  }
  return chaves;
}

// The digest the document's signature carries ("" when it has none).
std::string DigestDoXML(const std::string& xml) {
  const auto a = xml.find("<DigestValue>");
  if (a == std::string::npos) return {};
  const auto b = xml.find("</DigestValue>", a);
  return b == std::string::npos ? std::string() : AllTrim(xml.substr(a + 13, b - a - 13));
}

// The signed MDFe element of a saved document (what the synchronous reception carries).
std::string ElementoMDFe(const std::string& texto) {
  const auto a = texto.find("<MDFe");
  const auto b = texto.find("</MDFe>");
  if (a == std::string::npos || b == std::string::npos || b < a) return {};
  return texto.substr(a, b + 7 - a);
}

void CopiarProtocolo(TProcMDFe& destino, const TProcMDFe& origem, const std::string& chave) {
  destino.tpAmb = origem.tpAmb;
  destino.verAplic = origem.verAplic;
  destino.chMDFe = chave;
  destino.dhRecbto = origem.dhRecbto;
  destino.FusoRecbto = origem.FusoRecbto;
  destino.nProt = origem.nProt;
  destino.digVal = origem.digVal;
  destino.cStat = origem.cStat;
  destino.xMotivo = origem.xMotivo;
}

// The one rule "this protocol is this document's", against the environment of this run.
TConferencia ConferirProtocolo(TEmissorMDFe& emissor, const TCamposProtocolo& campos, const std::string& chave,
                               const std::string& digest) {
  return ConferirProtocoloMDFe(campos, {chave, digest, emissor.Configuracoes().WebServices().AmbienteCodigo()});
}

// The contingency period: a manifest issued off-line must reach the authorizer within 168 hours.
constexpr std::chrono::hours kPrazoContingencia{168};

// After a send whose answer was lost and whose situation could not be asked.
std::string TextoResultadoDesconhecido(const std::string& chave) {
  return "o MDF-e (chave " + chave + ") foi enviado e o resultado do envio é desconhecido; nada foi gravado. A "
         "próxima ação 4 consulta a situação antes de qualquer novo envio.";
}

// MDFE300 marks the manifest as issued in contingency and pending transmission.
bool PendenteEmContingencia(const std::string& pastaFirma, const std::string& codigo, const std::string& serie) {
  store::TTabela t(pastaFirma, "MDFE300", TCodePage::cp850);
  t.Open(store::TModoAbertura::SomenteLeitura);
  return t.Locate("CODIGO_MD;SERIE", {codigo, serie}) && AllTrim(t.FieldByName("CONTING").AsString()) == "S";
}

// The signed contingency document of this number and series saved in `pasta` (the newest, if
// several): the key printed on the DAMDFE, found without the table.
std::string ContingenciaSalva(const std::string& pasta, const std::string& cnpj, const std::string& codigo,
                              const std::string& serie) {
  std::error_code erro;
  std::string escolhida;
  std::filesystem::file_time_type quando{};
  for (const auto& e : std::filesystem::directory_iterator(pasta, erro)) {
    const std::string nome = e.path().filename().string();
    if (nome.size() != 53 || strcasecmp(nome.c_str() + 44, "-mdfe.xml") != 0) continue;
    const std::string chave = nome.substr(0, 44);
    if (SomenteDigitos(chave) != chave || chave.substr(6, 14) != cnpj ||
        chave.substr(20, 2) != TfrmPrincipal::MODELO_MANIFESTO || chave.substr(22, 3) != serie ||
        chave.substr(25, 9) != codigo || chave[34] != '2')
      continue;
    const auto t = std::filesystem::last_write_time(e.path(), erro);
    if (escolhida.empty() || t > quando) {
      escolhida = chave;
      quando = t;
    }
  }
  return escolhida;
}

}  // namespace

bool DocumentoProcessado(const std::string& arquivo) {
  if (!ArquivoExiste(arquivo)) return false;
  try {
    const std::string texto = LerArquivo(arquivo);
    return texto.find("<mdfeProc") != std::string::npos && texto.find("<nProt>") != std::string::npos &&
           texto.find("</mdfeProc>") != std::string::npos;
  } catch (const std::exception&) {
    return false;
  }
}

// Exit status of a transmission that did not end in an authorization.
int TfrmPrincipal::CodigoFalhaEnvio(const std::exception& e) {
  auto& ws = EmissorMDFe_->WebServices();
  if (ws.Retorno().cStat != 0) return csRecusado;  // the lot was answered (rejected or still 105)
  if (ws.Enviar().cStat != 0 && ws.Enviar().cStat != 103) return csRecusado;  // lot refused
  return CodigoDoErro(e);
}

void TfrmPrincipal::GravarAguardando(store::TTabela& tabela, const std::string& nome,
                                    const std::function<void()>& alterar) {
  // Each try fails at once on a held record, so that the wait window counts down at a steady pace.
  const int esperaAnterior = tabela.EsperaTrava();
  tabela.SetEsperaTrava(0);
  bool aguardou = false;
  try {
    store::RepeteEnquantoEmUso(
        [&] {
          tabela.Edit();
          try {
            alterar();
            tabela.Post();
          } catch (...) {
            if (tabela.State() == store::TEstadoTabela::dsEdit) tabela.Cancel();
            throw;
          }
        },
        esperaRegistroMs_,
        [&](int decorridoMs, int esperaMs) {
          aguardou = true;
          Aguarde("Aguardando o registro " + std::to_string(tabela.RecNo()) + " da tabela " + nome +
                  ", bloqueado por outro usuário (" + std::to_string((esperaMs - decorridoMs + 999) / 1000) + " s)");
        });
  } catch (const store::ERegistroEmUso&) {
    tabela.SetEsperaTrava(esperaAnterior);
    if (aguardou) Aguarde("");
    throw store::ERegistroEmUso("O registro " + std::to_string(tabela.RecNo()) + " da tabela " + nome +
                                " está bloqueado por outro usuário há mais de " +
                                std::to_string(esperaRegistroMs_ / 1000) + " s");
  } catch (...) {
    tabela.SetEsperaTrava(esperaAnterior);
    if (aguardou) Aguarde("");
    throw;
  }
  tabela.SetEsperaTrava(esperaAnterior);
  if (aguardou) Aguarde("");
}

// Every table and index the recording will write is opened and read, and every index tag on the
// columns it writes must be one this program can keep current: such failures would otherwise come
// from Post, after the authorizer has granted the manifest.
void TfrmPrincipal::VerificarGravacao() {
  std::vector<store::TGravacaoPrevista> previstas = {
      {"SIMDFE", TCodePage::cp850, {"STATUS", "RECIBO_MD", "CD_RET_MD", "CODCHAVE"}, false, {"SICOMDFE"}},
      {"SIMDFEREG", TCodePage::cp850, {}, true, {}},
  };
  bool notas = false, conhecimentos = false;
  for (std::size_t i = 0; i < ibqTudo.Quantidade(); ++i) {
    const auto tipo = ibqTudo.Inteiro("tipo_doc", i);
    notas = notas || tipo == 1;
    conhecimentos = conhecimentos || tipo == 2;
  }
  if (notas) previstas.push_back({"SINF", TCodePage::cp1252, {"NO_MDFE"}, false, {}});
  if (conhecimentos) previstas.push_back({"SICRTC", TCodePage::cp1252, {"NO_MDFE"}, false, {}});
  if (Leiaute300()) previstas.push_back({"MDFE300", TCodePage::cp850, {"CONTING", "CHAVE_CT"}, false, {}});
  try {
    store::ConfereGravacao(DM_->pastaFirma, previstas, esperaRegistroMs_);
  } catch (const store::EIndiceDivergente&) {
    throw;  // its message says what to do
  } catch (const store::EDbf& e) {
    throw store::EDbf(std::string(e.what()) + " A autorização não poderia ser gravada; nada foi enviado.");
  }
}

// The issuer type decides which documents a manifest may carry; a table value that is not a number
// stops the build instead of going out as zero.
void TfrmPrincipal::ConferirManifesto(const std::string& codigo, const std::string& serie) {
  auto& mdfe = DM_->IBDSIMDFE;
  TDM::Abrir(mdfe);
  if (!mdfe.Locate("CODIGO_MD;SERIE", {codigo, serie})) return;
  for (const auto& c : mdfe.Estrutura()) {
    if (c.tipo != 'N' && c.tipo != 'F') continue;
    const std::string valor = AllTrim(mdfe.FieldByName(c.nome).AsString());
    if (valor.empty()) continue;
    char* fim = nullptr;
    std::strtod(valor.c_str(), &fim);
    if (!fim || *fim != '\0') {
      mensagem = "Valor inválido no campo " + c.nome + " de SIMDFE: '" + valor + "'";
      throw EAbort();
    }
  }
  const long long tpEmit = mdfe.FieldByName("TP_EMIT").IsNull() ? 0 : mdfe.FieldByName("TP_EMIT").AsInteger();
  auto& docs = DM_->IBDSIMDFEDOC;
  TDM::Abrir(docs);
  for (; !docs.Eof(); docs.Next()) {
    if (docs.FieldByName("CODIGO_MD").AsString() != codigo) continue;
    const long long tipo = docs.FieldByName("TP_DOC").IsNull() ? 0 : docs.FieldByName("TP_DOC").AsInteger();
    const bool conhecimento = tipo == 2 || tipo == 4;
    if (tpEmit == 1 && !conhecimento) {
      mensagem = "Para Prestadores de Serviço de Transporte somente é permitido incluir documentos que sejam "
                 "Conhecimentos de Transporte!";
      throw EAbort();
    }
    if (tpEmit == 2 && conhecimento) {
      mensagem = "Para Não Prestadores de Serviço de Transporte somente é permitido incluir documentos que sejam "
                 "Notas Fiscais!";
      throw EAbort();
    }
  }
}

// A signed or processed document saved for this manifest under the random code it already has:
// the key itself carries the month of issue, which no table keeps.
std::string TfrmPrincipal::ChaveSalva(const std::string& codigo, const std::string& serie,
                                      const std::string& codChave) {
  std::error_code erro;
  std::string escolhida;
  std::filesystem::file_time_type quando{};
  bool escolhidaProcessada = false;
  for (const auto& e : std::filesystem::directory_iterator(caminhoXML, erro)) {
    const std::string nome = e.path().filename().string();
    if (nome.size() != 53 || strcasecmp(nome.c_str() + 44, "-mdfe.xml") != 0) continue;
    const std::string chave = nome.substr(0, 44);
    if (SomenteDigitos(chave) != chave) continue;
    if (chave.substr(6, 14) != SomenteDigitos(EmpCNPJ) || chave.substr(20, 2) != TfrmPrincipal::MODELO_MANIFESTO ||
        chave.substr(22, 3) != serie || chave.substr(25, 9) != codigo || chave.substr(35, 8) != codChave)
      continue;
    const bool processada = DocumentoProcessado(e.path().string());
    const auto t = std::filesystem::last_write_time(e.path(), erro);
    if (escolhida.empty() || (processada && !escolhidaProcessada) || (processada == escolhidaProcessada && t > quando)) {
      escolhida = chave;
      quando = t;
      escolhidaProcessada = processada;
    }
  }
  return escolhida;
}

void TfrmPrincipal::EnviaMDFe(const std::string& codigo_, const std::string& serie_) {
  const std::string codigo = StrZero2(codigo_, 9, 0), serie = StrZero2(serie_, 3, 0);
  try {
    EnviaMDFeTravado(codigo, serie);
  } catch (const std::exception& e) {
    Aguarde("");
    if (!dynamic_cast<const EAbort*>(&e)) AcrescentarMensagem(e.what());  // the abort has said why already
    if (codigoSaida_ == csSucesso) Resultado(CodigoDoErro(e));
  }
  EmissorMDFe_->Manifestos().Clear();
}

void TfrmPrincipal::EnviaMDFeTravado(const std::string& codigo, const std::string& serie) {
  auto& mdfe = DM_->IBDSIMDFE;
  TDM::Abrir(mdfe);
  std::string codChave, recibo;
  if (mdfe.Locate("CODIGO_MD;SERIE", {codigo, serie})) {
    codChave = AllTrim(mdfe.FieldByName("CODCHAVE").AsString());
    recibo = AllTrim(mdfe.FieldByName("RECIBO_MD").AsString());
  }
  auto& reg = DM_->ibdSIMDFEREG;
  TDM::Abrir(reg);
  const bool registrado = reg.Locate("CODIGO_MD;SERIE_MD", {codigo, serie});
  std::string chave = registrado ? SomenteDigitos(reg.FieldByName("CHAVE").AsString()) : std::string();
  if (chave.empty() && !codChave.empty()) chave = ChaveSalva(codigo, serie, codChave);
  const std::string arquivo = chave.empty() ? std::string() : ArquivoNaPasta(caminhoXML, chave + "-mdfe.xml");

  // An authorization on record (a register row or a processed document): complete, never resend.
  if (registrado || DocumentoProcessado(arquivo)) {
    CompletarGravacao(codigo, serie, chave, arquivo, recibo.empty() && registrado ? reg.FieldByName("RECIBO").AsString() : recibo);
    return;
  }
  // Issued in contingency and printed: that very document (key, signature, QR code) goes out.
  if (Leiaute300()) {
    const std::string chaveCT = ChaveContingencia(codigo, serie);
    if (!chaveCT.empty()) {
      TransmitirContingencia(codigo, serie, chaveCT);
      return;
    }
    if (PendenteEmContingencia(DM_->pastaFirma, codigo, serie)) {
      // A new document would abandon the one printed and travelling with the cargo.
      mensagem = kCabecalhoMDFe + "\r\r O MDF-e " + SemZeros(codigo) + "/" + SemZeros(serie) + " foi emitido em "
                 "contingência, mas a chave em MDFE300.CHAVE_CT não pode ser lida e o documento assinado não está em " +
                 caminhoXML + ". Nada foi enviado nem emitido; corrija CHAVE_CT com a chave do DAMDFE impresso.";
      Resultado(csEstado);
      return;
    }
  }

  ConferirManifesto(codigo, serie);
  // An issue in contingency sends nothing.
  if (!(Leiaute300() && contingenciaConfigurada_)) Aguarde("Enviando MDF-e");
  ConsultaSqlMDFe(codigo, serie);
  if (ibqTudo.Vazio()) {
    Aguarde("");
    // A table cut short hides its last rows: that is damage to report, not a missing manifest.
    store::ConfereIntegridadeTabela(DM_->pastaFirma, "SIMDFE", esperaRegistroMs_);
    mensagem = kCabecalhoMDFe + "\r\r Nenhum MDF-e encontrado!";
    Resultado(csEstado);
    return;
  }
  VerificarGravacao();

  // The random code is drawn once per manifest, so every attempt carries the same key.
  const bool tentativaAnterior = !codChave.empty();
  std::string chaveAleatoria = ibqTudo.Texto("CODCHAVE");
  if (chaveAleatoria.empty()) {
    chaveAleatoria = GeraNumeroAleatorio();
    TDM::Abrir(mdfe);
    if (mdfe.Locate("CODIGO_MD;SERIE", {codigo, serie})) {
      GravarAguardando(mdfe, "SIMDFE", [&] { mdfe.FieldByName("CODCHAVE").SetAsString(chaveAleatoria); });
    }
  }

  // [MDFE] Contingencia=1 issues off-line (tpEmis 2): the key itself says so.
  const bool contingencia = Leiaute300() && contingenciaConfigurada_;
  auto& manifestos = EmissorMDFe_->Manifestos();
  manifestos.Clear();
  GerarMDFe(codigo, serie, chaveAleatoria);
  if (contingencia) manifestos.Items(0).MDFe.Ide.tpEmis = teContingencia;
  std::string chaveNova;
  {
    // The key this build will carry (the writer sets the ID only when it renders).
    const auto& ide = manifestos.Items(0).MDFe.Ide;
    if (!GerarChave(chaveNova, ide.cUF, ide.cMDF, static_cast<int>(StrToInt(ide.modelo)), ide.serie, ide.nMDF,
                    static_cast<int>(StrToInt(TpEmisToStr(ide.tpEmis))), ide.dhEmi, manifestos.Items(0).MDFe.emit.CNPJ))
      throw EVKException("Erro ao gerar a chave do MDF-e " + SemZeros(codigo) + "/" + SemZeros(serie) + ".");
    chaveNova = SomenteDigitos(chaveNova);
  }

  // A key that may have gone out before is asked about first: a document is never rebuilt and
  // resent under a key the authorizer has granted.
  if (tentativaAnterior || !recibo.empty() || !arquivo.empty()) {
    // The query must not see the new build: it would save it as the key's document.
    manifestos.Clear();
    const std::string chaveAnterior = chave.empty() ? chaveNova : chave;
    // An authorizer out of reach is what contingency is for, unless an earlier document of this
    // number may have reached it: a contingency issue then could make two documents for one number.
    const bool enviadoAntes = !arquivo.empty() || !recibo.empty();
    if (AutorizadoAntes(codigo, serie, chaveAnterior, recibo, contingencia && !enviadoAntes)) {
      if (contingencia && codigoSaida_ == csComunicacao) RecusarContingencia(chaveAnterior);
      return;
    }
    manifestos.Clear();
    GerarMDFe(codigo, serie, chaveAleatoria);
    if (contingencia) manifestos.Items(0).MDFe.Ide.tpEmis = teContingencia;
  }

  if (!ConferirAntesDoEnvio(codigo, serie)) return;
  if (Leiaute300()) {
    EmitirOuTransmitir300(codigo, serie, chaveAleatoria, contingencia);
    return;
  }

  auto janela = NovoRetorno();
  auto& ws = EmissorMDFe_->WebServices();
  try {
    // Signing saves the signed document under its key, once.
    EmissorMDFe_->Enviar(10, false);
  } catch (const std::exception& e) {
    Aguarde("");
    janela->DefinirTexto(e.what());
    janela->ShowModal();
    janela.reset();
    mensagem.clear();
    Resultado(CodigoFalhaEnvio(e));
    GuardarRecibo(codigo, serie, ws.Enviar().Recibo);
  }
  Aguarde("");
  const int cStat = ws.Retorno().cStat;
  if (cStat != 100 && cStat != 204) return;

  auto& item = manifestos.Items(0);
  auto& m = item.MDFe;
  const std::string chaveEnviada = ChaveDoId(m.infMDFe.ID);
  if (cStat == 204) {
    // The authorizer holds this key authorized: only the document that was granted may be recorded.
    if (!ConfirmarDuplicidade(chaveEnviada)) return;
    const std::string digest = DigestDoXML(item.XML());
    if (!ConferirProtocolo(*EmissorMDFe_, CamposDoProtocolo(m.procMDFe), chaveEnviada, digest).Confere()) {
      mensagem = kCabecalhoMDFe + "\r\r O MDF-e " + SemZeros(codigo) + "/" + SemZeros(serie) +
                 " já foi autorizado (protocolo " + m.procMDFe.nProt + ") com outro documento, que não está salvo "
                 "em " + caminhoXML + ". Nada foi gravado.";
      Resultado(csEstado);
      return;
    }
  } else if (const TConferencia c = ConferirProtocolo(*EmissorMDFe_, CamposDoProtocolo(m.procMDFe), chaveEnviada,
                                                      DigestDoXML(item.XML()));
             !c.Confere()) {
    // A protocol counts only when it is this manifest's.
    if (c.veredito == TVeredito::Ilegivel) {
      mensagem = kCabecalhoMDFe + "\r\r Resposta inválida do WebService: " + c.motivo + " (chave " + chaveEnviada +
                 "). Nada foi gravado. Execute o envio novamente: a situação é consultada antes de qualquer novo envio.";
      Resultado(csComunicacao);
      return;
    }
    mensagem = kCabecalhoMDFe + "\r\r O autorizador não devolveu a autorização deste MDF-e (chave " + chaveEnviada +
               "): " + std::to_string(cStat) + " - " + ws.Retorno().xMotivo + ". Nada foi gravado.";
    Resultado(csRecusado);
    return;
  }
  Resultado(csSucesso);
  const std::string reciboLote = ws.Retorno().Recibo.empty() ? recibo : ws.Retorno().Recibo;
  if (!GravarAutorizacao(codigo, serie, item, reciboLote, ws.Retorno().Msg(), chaveAleatoria)) return;

  if (!janela) janela = NovoRetorno();
  janela->Adicionar(kCabecalhoMDFe);
  janela->Adicionar("");
  janela->Adicionar(" Código de retorno: " + std::to_string(ws.Retorno().cStat));
  janela->Adicionar(" Motivo: " + ws.Retorno().xMotivo);
  janela->Adicionar(" Nº Recibo: " + ws.Retorno().Recibo);
  janela->Adicionar(ws.Retorno().TpAmb == taHomologacao ? " Ambiente: Homologação" : " Ambiente: Produção");
  janela->Adicionar(" UF: " + CodigoParaUF(ws.Retorno().cUF));
  janela->Adicionar(" Data e Hora do recebimento: " + DataHoraCompleta(m.procMDFe.dhRecbto));
  janela->Adicionar(" Chave do MDF-e: " + m.procMDFe.chMDFe);
  janela->Adicionar(" Protocolo: " + m.procMDFe.nProt);
  janela->Adicionar(" Mensagem: " + std::to_string(m.procMDFe.cStat) + " - " + m.procMDFe.xMotivo);
  janela->LoadXML(PastaRascunho());
  const std::string enviado = ArquivoNaPasta(caminhoXML, chaveEnviada + "-mdfe.xml");
  if (ArquivoExiste(enviado)) janela->MostrarXMLEnviado(enviado);
  janela->ShowModal();
}

// The receipt of a lot whose result was not had: the receipt query (action 5) and the next send
// start from it. A failure here changes nothing of the send's outcome.
void TfrmPrincipal::GuardarRecibo(const std::string& codigo, const std::string& serie, const std::string& recibo) {
  if (recibo.empty()) return;
  try {
    auto& mdfe = DM_->IBDSIMDFE;
    TDM::Abrir(mdfe);
    if (mdfe.Locate("CODIGO_MD;SERIE", {codigo, serie}) && AllTrim(mdfe.FieldByName("RECIBO_MD").AsString()).empty() &&
        mdfe.FieldByName("STATUS").AsString() != "A") {
      GravarAguardando(mdfe, "SIMDFE", [&] { mdfe.FieldByName("RECIBO_MD").SetAsString(recibo); });
    }
  } catch (const std::exception& e) {
    Erros() << "VKMDFe: " << e.what() << std::endl;
  }
}

// Answer 204 carries no protocol number. The situation query returns the real authorization
// protocol, which the manifest's procMDFe takes. False (with the message and status set) when the
// query does not confirm it.
bool TfrmPrincipal::ConfirmarDuplicidade(const std::string& chave) {
  TSituacao sit;
  try {
    sit = ConsultarSituacao(chave);
  } catch (const std::exception& e) {
    mensagem = e.what();
    Resultado(CodigoDoErro(e));
    return false;
  }
  // A cancelled or closed manifest still carries its authorization protocol in the answer: only
  // the situation "authorized" (100) makes it an authorized manifest to record. Which document was
  // granted is for the caller to tell.
  const TConferencia c = ConferirProtocolo(*EmissorMDFe_, sit.campos, chave, "");
  if (sit.cStat != 100 || !sit.temProtocolo || c.veredito != TVeredito::OutroDocumento) {
    // An answer without a status code is one the component could not read.
    Resultado(sit.cStat == 0 || (sit.temProtocolo && c.veredito == TVeredito::Ilegivel) ? csComunicacao : csRecusado);
    mensagem = "O autorizador informou que o MDF-e já foi autorizado (204), mas a consulta da situação "
               "não devolveu a autorização: " + std::to_string(sit.cStat) + " - " + sit.xMotivo;
    return false;
  }
  CopiarProtocolo(EmissorMDFe_->Manifestos().Items(0).MDFe.procMDFe, sit.prot, chave);
  return true;
}

// The situation of a key that may have been sent before. True when the run ends here: the
// authorization was recorded with the document that was granted, or could not be (message and
// status set). False when the key is not authorized and the manifest may be sent.
bool TfrmPrincipal::AutorizadoAntes(const std::string& codigo, const std::string& serie, const std::string& chave,
                                    const std::string& recibo, bool semRespostaSegue, bool enviadoAgora) {
  TSituacao consulta;
  const std::string semResultado = enviadoAgora ? TextoResultadoDesconhecido(chave) : std::string("nada foi enviado.");
  try {
    consulta = ConsultarSituacao(chave);
  } catch (const std::exception& e) {
    if (semRespostaSegue && CodigoDoErro(e) == csComunicacao) return false;
    // Without an answer nobody knows whether the earlier attempt was granted: sending again could
    // authorize a second document under the same number.
    Aguarde("");
    mensagem = std::string(e.what()) + "\r\r A situação do MDF-e " + (enviadoAgora ? "" : "enviado antes ") +
               "não pôde ser consultada; " + semResultado + (enviadoAgora ? "" : " Execute o envio novamente.");
    Resultado(CodigoDoErro(e) == csConfiguracao ? csConfiguracao : csComunicacao);
    return true;
  }
  const auto& p = consulta.prot;
  // Without a digest the rule stops at the document: an authorization of this key reads "another document".
  const TConferencia c = ConferirProtocolo(*EmissorMDFe_, consulta.campos, chave, "");
  if (!consulta.temProtocolo || c.veredito != TVeredito::OutroDocumento) {
    if (consulta.cStat == 0 || (consulta.temProtocolo && c.veredito == TVeredito::Ilegivel)) {
      Aguarde("");
      mensagem = "Resposta inválida do WebService na consulta da situação do MDF-e " + chave +
                 (c.motivo.empty() ? std::string() : ": " + c.motivo) + "; " + semResultado;
      Resultado(csComunicacao);
      return true;
    }
    return false;
  }
  Aguarde("");
  if (consulta.cStat != 100) {
    // Granted once, then cancelled or closed: nothing to record as authorized, nothing to send.
    mensagem = kCabecalhoMDFe + "\r\r O MDF-e " + SemZeros(codigo) + "/" + SemZeros(serie) +
               " já foi autorizado (protocolo " + p.nProt + ") e está na situação " + std::to_string(consulta.cStat) +
               " - " + consulta.xMotivo + ". Nada foi gravado nem enviado.";
    Resultado(csRecusado);
    return true;
  }
  // Authorized: the saved signed document is recorded when it is the one the authorizer granted.
  const std::string arquivo = ArquivoNaPasta(caminhoXML, chave + "-mdfe.xml");
  auto& manifestos = EmissorMDFe_->Manifestos();
  manifestos.Clear();
  std::string causa;
  if (!ArquivoExiste(arquivo)) {
    causa = "o documento enviado (" + arquivo + ") não está salvo";
  } else {
    try {
      manifestos.LoadFromFile(arquivo, true);
      if (!ConferirProtocolo(*EmissorMDFe_, consulta.campos, chave, DigestDoXML(LerArquivo(arquivo))).Confere())
        causa = "o documento salvo em " + arquivo + " não é o autorizado (o resumo da assinatura não confere)";
    } catch (const std::exception& e) {
      causa = "o documento salvo em " + arquivo + " não pôde ser lido: " + e.what();
    }
  }
  if (!causa.empty()) {
    manifestos.Clear();
    mensagem = kCabecalhoMDFe + "\r\r O MDF-e " + SemZeros(codigo) + "/" + SemZeros(serie) +
               " já foi autorizado (protocolo " + p.nProt + "), mas " + causa + ". Nada foi gravado nem enviado.";
    Resultado(csEstado);
    return true;
  }
  auto& m = manifestos.Items(0).MDFe;
  CopiarProtocolo(m.procMDFe, p, chave);
  Resultado(csSucesso);
  if (GravarAutorizacao(codigo, serie, manifestos.Items(0), recibo, p.xMotivo, chave.substr(35, 8)))
    AcrescentarMensagem(kCabecalhoMDFe + "\r\r MDF-e já autorizado (protocolo " + p.nProt +
                        "): gravação concluída sem novo envio.");
  return true;
}

// The processed document of a registered manifest whose saved file is only the signed one: the
// situation query gives the protocol back, which counts only for this key and this very document
// (its digest). Empty when rebuilt; otherwise the reason.
std::string TfrmPrincipal::ReconstruirProcessado(const std::string& chave, const std::string& arquivo) {
  auto& manifestos = EmissorMDFe_->Manifestos();
  manifestos.Clear();
  std::string digest;
  try {
    manifestos.LoadFromFile(arquivo, true);
    digest = DigestDoXML(LerArquivo(arquivo));
  } catch (const std::exception& e) {
    manifestos.Clear();
    return std::string("não pôde ser lido: ") + e.what();
  }
  if (manifestos.Count() == 0 || digest.empty()) {
    manifestos.Clear();
    return "não é um MDF-e assinado";
  }
  TSituacao consulta;
  Aguarde("Consultando MDF-e");
  try {
    consulta = ConsultarSituacao(chave);
  } catch (const std::exception& e) {
    Aguarde("");
    manifestos.Clear();
    return std::string("não tem o protocolo, e a consulta da situação falhou: ") + e.what();
  }
  Aguarde("");
  const auto& p = consulta.prot;
  const TConferencia c = ConferirProtocolo(*EmissorMDFe_, consulta.campos, chave, digest);
  if (!consulta.temProtocolo || !c.Confere()) {
    manifestos.Clear();
    return "não tem o protocolo, e a consulta da situação não devolveu a autorização deste documento (" +
           std::to_string(consulta.cStat) + " - " + consulta.xMotivo +
           (consulta.temProtocolo ? ": " + c.motivo : std::string()) + ")";
  }
  auto& m = manifestos.Items(0).MDFe;
  CopiarProtocolo(m.procMDFe, p, chave);
  GravarArquivoAtomico(arquivo, manifestos.Items(0).XML());
  manifestos.Clear();
  return {};
}

// A manifest with an authorization on record: whatever of its recording is missing is completed.
void TfrmPrincipal::CompletarGravacao(const std::string& codigo, const std::string& serie, const std::string& chave,
                                      const std::string& arquivo, const std::string& recibo) {
  auto& manifestos = EmissorMDFe_->Manifestos();
  manifestos.Clear();
  if (DocumentoProcessado(arquivo)) {
    manifestos.LoadFromFile(arquivo, true);
  } else {
    // A register row without the processed document: the situation query gives the protocol back,
    // for the saved signed document only.
    auto& reg = DM_->ibdSIMDFEREG;
    const std::string protocolo = reg.FieldByName("PROTOCOLO").AsString();
    if (arquivo.empty() || !ArquivoExiste(arquivo)) {
      mensagem = kCabecalhoMDFe + "\r\r MDF-e já transmitido anteriormente!\r O documento autorizado " +
                 (chave.empty() ? std::string() : "(" + chave + "-mdfe.xml) ") + "não está em " + caminhoXML + ".";
      Resultado(csEstado);
      return;
    }
    ConsultaSqlMDFe(codigo, serie);
    Aguarde("Consultando MDF-e");
    const bool fim = AutorizadoAntes(codigo, serie, chave, recibo);
    Aguarde("");
    if (!fim) {
      mensagem = kCabecalhoMDFe + "\r\r O registro do MDF-e " + SemZeros(codigo) + "/" + SemZeros(serie) +
                 " tem o protocolo " + protocolo + ", mas o autorizador não confirma a autorização da chave " + chave +
                 ". Nada foi gravado.";
      Resultado(csRecusado);
    }
    return;
  }
  ConsultaSqlMDFe(codigo, serie);
  Resultado(csSucesso);
  auto& item = manifestos.Items(0);
  const auto alterados = GravarAutorizacao(codigo, serie, item, recibo, item.MDFe.procMDFe.xMotivo,
                                           chave.substr(35, 8), true);
  if (!alterados.has_value()) return;
  if (*alterados == 0) {
    mensagem = kCabecalhoMDFe + "\r\r MDF-e já transmitido anteriormente!";
    Resultado(csEstado);
    return;
  }
  AcrescentarMensagem(kCabecalhoMDFe + "\r\r MDF-e autorizado (protocolo " + item.MDFe.procMDFe.nProt +
                      "): gravação concluída sem novo envio.");
}

// Records an authorization; each step is skipped when it is already done, so a run that stopped
// anywhere is completed by the next. The processed document goes first: it is the proof from which
// a rerun completes the rest without asking the authorizer. Returns how many steps wrote something,
// nullopt when the recording failed (message "autorizado, mas não gravado", exit 5).
std::optional<int> TfrmPrincipal::GravarAutorizacao(const std::string& codigo, const std::string& serie,
                                                    Manifesto& item, const std::string& recibo,
                                                    const std::string& msgRetorno, const std::string& chaveAleatoria,
                                                    bool completando) {
  auto& m = item.MDFe;
  const std::string chave = ChaveDoId(m.infMDFe.ID);
  int alterados = 0;
  try {
    // 1. The processed document.
    const std::string arquivo = ArquivoNaPasta(caminhoXML, chave + "-mdfe.xml");
    if (!DocumentoProcessado(arquivo)) {
      GravarArquivoAtomico(arquivo, item.XML());
      ++alterados;
    }
    // 2. The register row.
    auto& reg = DM_->ibdSIMDFEREG;
    TDM::Abrir(reg);
    if (!reg.Locate("CODIGO_MD;SERIE_MD", {codigo, serie})) {
      // In the company state's local time, as the maintenance screen's 24-hour window reads it.
      const TDateTime autorizado = RecebimentoNaUF(m.procMDFe.dhRecbto, m.procMDFe.FusoRecbto, EmpUF);
      GravaSIMDFEREG(chave, recibo, m.procMDFe.nProt, msgRetorno, m.procMDFe.digVal.empty() ? m.signature.DigestValue : m.procMDFe.digVal,
                     DataBR(autorizado), HoraBR(autorizado), StrZero(m.Ide.nMDF, 9, 0),
                     StrZero(m.Ide.serie, 3, 0), chaveAleatoria);
      ++alterados;
    }
    // 3. The manifest's row. A closed or cancelled manifest keeps its status.
    auto& mdfe = DM_->IBDSIMDFE;
    TDM::Abrir(mdfe);
    if (mdfe.Locate("CODIGO_MD;SERIE", {codigo, serie})) {
      const std::string status = mdfe.FieldByName("STATUS").AsString();
      const bool statusFinal = status == "E" || status == "C";
      const bool reciboFalta = !recibo.empty() && AllTrim(mdfe.FieldByName("RECIBO_MD").AsString()) != recibo;
      const std::string cRet = std::to_string(m.procMDFe.cStat);
      if (!statusFinal && (status != "A" || reciboFalta || AllTrim(mdfe.FieldByName("CD_RET_MD").AsString()) != cRet)) {
        GravarAguardando(mdfe, "SIMDFE", [&] {
          mdfe.FieldByName("STATUS").SetAsString("A");
          if (!recibo.empty()) mdfe.FieldByName("RECIBO_MD").SetAsString(recibo);
          mdfe.FieldByName("CD_RET_MD").SetAsString(cRet);
        });
        ++alterados;
      }
    }
    // 4. The documents that are in the authorized XML.
    alterados += AlteraDocumentosFiscais(codigo, ChavesDosDocumentos(m));
    // 5. A contingency issue, now authorized, is no longer pending.
    if (Leiaute300()) {
      store::TTabela t(DM_->pastaFirma, "MDFE300", TCodePage::cp850);
      t.Open();
      if (t.Locate("CODIGO_MD;SERIE", {codigo, serie}) && AllTrim(t.FieldByName("CONTING").AsString()) == "S") {
        GravarAguardando(t, "MDFE300", [&] { t.FieldByName("CONTING").SetAsString(""); });
        ++alterados;
      }
    }
  } catch (const std::exception& e) {
    Aguarde("");
    std::string causa = AllTrim(e.what());
    while (!causa.empty() && causa.back() == '.') causa.pop_back();
    mensagem = kCabecalhoMDFe + "\r\r MDF-e autorizado (protocolo " + m.procMDFe.nProt + "), mas não gravado: " +
               causa + ". Execute o envio novamente para concluir a gravação.";
    Resultado(csNaoGravado);
    return std::nullopt;
  }
  // 6. The DAMDFE: its absence does not make the authorization unrecorded.
  const std::string pdf = ArquivoNaPasta(caminhoPDF, chave + ".pdf");
  if (!completando || !ArquivoExiste(pdf)) {
    try {
      ImprimirDAMDFE(item);
      if (completando) ++alterados;
    } catch (const std::exception& e) {
      AcrescentarMensagem("MDF-e autorizado e gravado, mas o DAMDFE não foi impresso: " + std::string(e.what()));
      Resultado(csConfiguracao);
    }
  }
  return alterados;
}

void TfrmPrincipal::GravaSIMDFEREG(const std::string& chave, const std::string& recibo, const std::string& protocolo,
                                   const std::string& msgRetorno, const std::string& assinaturaXML,
                                   const std::string& dataAuto, const std::string& horaAuto,
                                   const std::string& codigoCTe, const std::string& serieCTe,
                                   const std::string& chaveMDFe) {
  auto& reg = DM_->ibdSIMDFEREG;
  TDM::Abrir(reg);
  // NO_REG is the physical count + 1: held under the append lock so that another writer cannot
  // append between the count and the new row.
  auto& arquivo = reg.Arquivo();
  if (!arquivo.TravaCabecalho(0)) {
    Aguarde("Aguardando a tabela SIMDFEREG, em uso por outro usuário");
    const bool obtida = arquivo.TravaCabecalho(esperaRegistroMs_);
    Aguarde("");
    if (!obtida) throw EVKException("A tabela SIMDFEREG está em uso por outro programa.");
  }
  try {
    reg.Append();
    reg.FieldByName("NO_REG").SetAsInteger(static_cast<long long>(reg.PhysicalRecordCount()) + 1);
    reg.FieldByName("CODIGO_MD").SetAsString(StrZero2(codigoCTe, 9, 0));
    reg.FieldByName("SERIE_MD").SetAsString(serieCTe);
    reg.FieldByName("LOTE").SetAsString("10");
    reg.FieldByName("CHAVE_MDFE").SetAsString(chaveMDFe);
    reg.FieldByName("CHAVE").SetAsString(chave);
    reg.FieldByName("MENSAGEM").SetAsString(msgRetorno);
    reg.FieldByName("RECIBO").SetAsString(recibo);
    reg.FieldByName("PROTOCOLO").SetAsString(protocolo);
    reg.FieldByName("ASSINAT").SetAsString(assinaturaXML);
    reg.FieldByName("DATA_AUTO").SetAsString(dataAuto);
    reg.FieldByName("HORA_AUTO").SetAsString(horaAuto);
    reg.Post();
  } catch (...) {
    if (reg.State() == store::TEstadoTabela::dsInsert) reg.Cancel();
    arquivo.DestravaCabecalho();
    throw;
  }
  arquivo.DestravaCabecalho();
}

int TfrmPrincipal::AlteraDocumentosFiscais(const std::string& codigo, const std::set<std::string>& chaves) {
  int alterados = 0;
  for (std::size_t i = 0; i < ibqTudo.Quantidade(); ++i) {
    if (!chaves.count(ibqTudo.Texto("chave", i))) continue;
    const auto tipo = ibqTudo.Inteiro("tipo_doc", i);
    store::TTabela* tabela = nullptr;
    const char* campos = nullptr;
    const char* nome = nullptr;
    if (tipo == 1) { tabela = &DM_->ibdSINF; campos = "CODIGO_NF;SERIE_NF"; nome = "SINF"; }
    if (tipo == 2) { tabela = &DM_->ibdSICRTC; campos = "CODIGO_CRT;SERIE_CRT"; nome = "SICRTC"; }
    if (!tabela) continue;
    TDM::Abrir(*tabela);
    if (tabela->Locate(campos, {ibqTudo.Texto("o_doc", i), ibqTudo.Texto("o_serie", i)}) &&
        tabela->FieldByName("NO_MDFE").AsString() != codigo) {
      GravarAguardando(*tabela, nome, [&] { tabela->FieldByName("NO_MDFE").SetAsString(codigo); });
      ++alterados;
    }
  }
  return alterados;
}

// ---------------------------------------------------------------- layout 3.00

std::string TfrmPrincipal::ChaveContingencia(const std::string& codigo, const std::string& serie) {
  store::TTabela t(DM_->pastaFirma, "MDFE300", TCodePage::cp850);
  t.Open(store::TModoAbertura::SomenteLeitura);
  if (!t.Locate("CODIGO_MD;SERIE", {codigo, serie}) || AllTrim(t.FieldByName("CONTING").AsString()) != "S") return {};
  const std::string chave = SomenteDigitos(t.FieldByName("CHAVE_CT").AsString());
  if (chave.size() == 44 && chave == AllTrim(t.FieldByName("CHAVE_CT").AsString())) return chave;
  return ContingenciaSalva(caminhoXML, SomenteDigitos(EmpCNPJ), codigo, serie);
}

void TfrmPrincipal::RecusarContingencia(const std::string& chaveAnterior) {
  AcrescentarMensagem("O MDF-e não foi emitido em contingência: o documento de chave " + chaveAnterior +
                      " pode ter chegado ao autorizador e o resultado ainda não é conhecido. Execute a ação 4 quando "
                      "o autorizador responder; a situação é consultada antes de qualquer nova emissão.");
}

void TfrmPrincipal::MarcarContingencia(const std::string& codigo, const std::string& serie, const std::string& chave) {
  store::TTabela t(DM_->pastaFirma, "MDFE300", TCodePage::cp850);
  t.Open();
  const auto marcar = [&] {
    t.FieldByName("CONTING").SetAsString("S");
    t.FieldByName("CHAVE_CT").SetAsString(chave);
  };
  if (t.Locate("CODIGO_MD;SERIE", {codigo, serie})) {
    // The row may hold the manifest's other 3.00 data: only these two columns change.
    GravarAguardando(t, "MDFE300", marcar);
    return;
  }
  t.Append();
  try {
    t.FieldByName("CODIGO_MD").SetAsString(codigo);
    t.FieldByName("SERIE").SetAsString(serie);
    marcar();
    t.Post();
  } catch (...) {
    if (t.State() == store::TEstadoTabela::dsInsert) t.Cancel();
    throw;
  }
}

void TfrmPrincipal::EmitirOuTransmitir300(const std::string& codigo, const std::string& serie,
                                          const std::string& chaveAleatoria, bool contingencia) {
  auto& manifestos = EmissorMDFe_->Manifestos();
  // Signing saves the signed document under its key: it is the one sent (or printed off-line).
  manifestos.Assinar();
  manifestos.Valida();
  auto& item = manifestos.Items(0);
  const std::string chave = item.Chave();
  const std::string arquivo = ArquivoNaPasta(caminhoXML, chave + "-mdfe.xml");
  const std::string documento = ArquivoExiste(arquivo) ? ElementoMDFe(LerArquivo(arquivo)) : std::string();
  if (documento.empty() || DigestDoXML(documento) != item.MDFe.signature.DigestValue)
    throw EVKException("O MDF-e assinado não pôde ser salvo em " + arquivo + "; nada foi enviado.");
  if (!contingencia) {
    Transmitir300(codigo, serie, chaveAleatoria, documento, true);
    return;
  }
  // Off-line: the document is pending transmission. STATUS stays "P" (the ERP knows no other
  // value for it); MDFE300 keeps the key that was printed.
  MarcarContingencia(codigo, serie, chave);
  Aguarde("");
  mensagem = kCabecalhoMDFe + "\r\r MDF-e " + SemZeros(codigo) + "/" + SemZeros(serie) +
             " emitido em contingência (chave " + chave + "). Transmita-o com a ação 4 assim que o autorizador "
             "estiver disponível, em até 168 horas após a emissão.";
  Resultado(csSucesso);
  try {
    ImprimirDAMDFE(item);
  } catch (const std::exception& e) {
    AcrescentarMensagem("O DAMDFE de contingência não foi impresso: " + std::string(e.what()) +
                        " Execute a ação 4 só depois de imprimi-lo.");
    Resultado(csConfiguracao);
  }
}

void TfrmPrincipal::DescartarNaoEnviado(const std::string& chave) {
  const std::string arquivo = ArquivoNaPasta(caminhoXML, chave + "-mdfe.xml");
  std::error_code erro;
  if (!DocumentoProcessado(arquivo)) std::filesystem::remove(arquivo, erro);
}

void TfrmPrincipal::Transmitir300(const std::string& codigo, const std::string& serie, const std::string& chaveAleatoria,
                                  const std::string& documento, bool podeContingencia) {
  auto& manifestos = EmissorMDFe_->Manifestos();
  auto& item = manifestos.Items(0);
  const std::string chave = item.Chave();
  const auto& geral = EmissorMDFe_->Configuracoes().Geral();
  TWebServices300 ws = EmissorMDFe_->WebServices300();
  TRetRecepcaoSinc r;
  Aguarde("Enviando MDF-e");
  try {
    try {
      r = ws.RecepcaoSinc(documento);
    } catch (...) {
      if (geral.Salvar && !ws.UltimaResposta().empty()) geral.Save(chave + "-ret-sinc.xml", ws.UltimaResposta());
      throw;
    }
    if (geral.Salvar) geral.Save(chave + "-ret-sinc.xml", ws.UltimaResposta());
  } catch (const EHTTPException& e) {
    Aguarde("");
    const std::string falha = e.what();
    if (dynamic_cast<const ESemConexao*>(&e)) {
      // Nothing left this machine: the manifest may be issued off-line, if the user wants. Its
      // signed document, never sent, must not pass for one that may have reached the authorizer.
      if (podeContingencia) DescartarNaoEnviado(chave);
      if (podeContingencia && Confirma("Autorizador indisponível. Emitir em contingência?")) {
        manifestos.Clear();
        GerarMDFe(codigo, serie, chaveAleatoria);
        manifestos.Items(0).MDFe.Ide.tpEmis = teContingencia;
        EmitirOuTransmitir300(codigo, serie, chaveAleatoria, true);
        return;
      }
      mensagem = falha + "\r\r O autorizador não pôde ser alcançado; nada foi enviado.";
      Resultado(csComunicacao);
      return;
    }
    // The answer was lost (time-out, dropped connection, unreadable): the authorizer may hold the
    // manifest. The situation decides; a blind resend could only bring a duplicate.
    Aguarde("Consultando MDF-e");
    if (AutorizadoAntes(codigo, serie, chave, "", false, true)) {
      Aguarde("");
      if (codigoSaida_ != csSucesso) mensagem = falha + "\r\r" + mensagem;
      else mensagem = "A resposta do envio não chegou (" + falha + "); a consulta da situação confirmou a autorização.\r\r" + mensagem;
      return;
    }
    Aguarde("");
    mensagem = falha + "\r\r A resposta do envio não chegou, e a consulta da situação não encontrou a autorização da "
               "chave " + chave + ". Nada foi gravado. Execute o envio novamente: a situação é consultada antes de "
               "qualquer novo envio.";
    Resultado(csComunicacao);
    return;
  }
  Aguarde("");
  auto& m = item.MDFe;
  if (r.Autorizado()) {
    TSituacao lida;
    const TProtocolo300& p = r.protocolo;
    lida.prot.tpAmb = p.tpAmb == 1 ? taProducao : taHomologacao;
    lida.prot.verAplic = p.verAplic;
    TDateTime dh;
    if (TryParseDateTime(p.dhRecbto.substr(0, 19), dh)) lida.prot.dhRecbto = dh;
    int fuso = 0;
    if (LerFusoUTC(p.dhRecbto, fuso)) lida.prot.FusoRecbto = fuso;
    lida.prot.nProt = p.nProt;
    lida.prot.digVal = p.digVal;
    lida.prot.cStat = p.cStat;
    lida.prot.xMotivo = p.xMotivo;
    CopiarProtocolo(m.procMDFe, lida.prot, chave);
    Resultado(csSucesso);
    if (!GravarAutorizacao(codigo, serie, item, "", p.xMotivo, chaveAleatoria)) return;
    auto janela = NovoRetorno();
    janela->Adicionar(kCabecalhoMDFe);
    janela->Adicionar("");
    janela->Adicionar(" Código de retorno: " + std::to_string(r.cStat));
    janela->Adicionar(" Motivo: " + r.xMotivo);
    janela->Adicionar(m.procMDFe.tpAmb == taHomologacao ? " Ambiente: Homologação" : " Ambiente: Produção");
    janela->Adicionar(" UF: " + CodigoParaUF(m.Ide.cUF));
    janela->Adicionar(" Data e Hora do recebimento: " + DataHoraCompleta(m.procMDFe.dhRecbto));
    janela->Adicionar(" Chave do MDF-e: " + chave);
    janela->Adicionar(" Protocolo: " + m.procMDFe.nProt);
    janela->Adicionar(" Mensagem: " + std::to_string(m.procMDFe.cStat) + " - " + m.procMDFe.xMotivo);
    janela->LoadXML(PastaRascunho());
    const std::string enviado = ArquivoNaPasta(caminhoXML, chave + "-mdfe.xml");
    if (ArquivoExiste(enviado)) janela->MostrarXMLEnviado(enviado);
    janela->ShowModal();
    return;
  }
  const int cStat = r.cStatDecisivo();
  const std::string& xMotivo = r.xMotivoDecisivo();
  if (r.chaveConfere && r.conferencia.veredito == TVeredito::OutroDocumento) {
    mensagem = kCabecalhoMDFe + "\r\r O protocolo " + r.protocolo.nProt + " da chave " + chave + " não é do documento "
               "enviado (" + r.conferencia.motivo + "). Nada foi gravado.";
    Resultado(csRecusado);
    return;
  }
  if (r.temProtocolo && r.protocolo.cStat == 100) {
    // A protocol counts only when it is this manifest's.
    mensagem = kCabecalhoMDFe + "\r\r O autorizador não devolveu a autorização deste MDF-e (chave " + chave +
               "): " + std::to_string(cStat) + " - " + xMotivo + ". Nada foi gravado.";
    Resultado(csRecusado);
    return;
  }
  if (r.Duplicidade()) {
    // Already authorized: 204 under this key, 539 under another key of the same number. The
    // situation of that key gives the real protocol; only the saved document it was granted for
    // is recorded.
    std::string autorizada = chave;
    if (cStat == 539) {
      autorizada.clear();
      for (const auto& citado : ManifestosCitados(xMotivo))
        if (citado.chMDFe != chave) autorizada = citado.chMDFe;
    }
    if (!autorizada.empty()) {
      Aguarde("Consultando MDF-e");
      const bool fim = AutorizadoAntes(codigo, serie, autorizada, "");
      Aguarde("");
      if (fim) return;
    }
    mensagem = kCabecalhoMDFe + "\r\r " + std::to_string(cStat) + " - " + xMotivo + "\r O autorizador já tem este "
               "número autorizado" + (autorizada.empty() ? std::string() : " (chave " + autorizada + ")") +
               ", mas a consulta da situação não devolveu a autorização. Nada foi gravado.";
    Resultado(csRecusado);
    return;
  }
  if (RejeicaoNaoEncerrado(cStat)) {
    ExplicarNaoEncerrado(cStat, xMotivo, chave);
    return;
  }
  mensagem = kCabecalhoMDFe + "\r\r Código de retorno: " + std::to_string(cStat) + "\r Motivo: " + xMotivo +
             "\r O MDF-e não foi autorizado; nada foi gravado.";
  Resultado(csRecusado);
}

void TfrmPrincipal::ExplicarNaoEncerrado(int cStat, const std::string& xMotivo, const std::string& chave) {
  // The answer names the oldest open manifest (when the authority has not withheld it for misuse);
  // the not-closed query names them all. This rejection itself is never repeated.
  std::vector<TManifestoAberto> abertos;
  for (auto& m : ManifestosCitados(xMotivo))
    if (m.chMDFe != chave) abertos.push_back(std::move(m));
  try {
    Aguarde("Consultando MDF-e não encerrados");
    TWebServices300 ws = EmissorMDFe_->WebServices300();
    const std::string emitente = SomenteDigitos(EmpCNPJ);
    const TRetNaoEncerrados ne = ws.NaoEncerrados(emitente);
    for (const auto& m : ne.abertos) {
      if (m.chMDFe == chave) continue;
      bool novo = true;
      for (auto& a : abertos)
        if (a.chMDFe == m.chMDFe) {
          if (a.nProt.empty()) a.nProt = m.nProt;
          novo = false;
        }
      if (novo) abertos.push_back(m);
    }
  } catch (const std::exception& e) {
    Erros() << "VKMDFe: a consulta dos MDF-e não encerrados falhou: " << QuebrasDeLinha(e.what()) << std::endl;
  }
  Aguarde("");
  std::string texto = MsgNaoEncerrado(cStat, xMotivo, abertos);
  for (auto p = texto.find("\r\n"); p != std::string::npos; p = texto.find("\r\n", p)) texto.erase(p + 1, 1);
  mensagem = kCabecalhoMDFe + "\r\r " + texto + "\r Nada foi gravado; este MDF-e continua pendente.";
  Resultado(csRecusado);
}

void TfrmPrincipal::TransmitirContingencia(const std::string& codigo, const std::string& serie, const std::string& chave) {
  const std::string arquivo = ArquivoNaPasta(caminhoXML, chave + "-mdfe.xml");
  if (DocumentoProcessado(arquivo)) {
    CompletarGravacao(codigo, serie, chave, arquivo, "");
    return;
  }
  const std::string nome = SemZeros(codigo) + "/" + SemZeros(serie);
  std::string texto, causa;
  if (!ArquivoExiste(arquivo)) {
    causa = "não está em " + caminhoXML;
  } else {
    try {
      texto = LerArquivo(arquivo);
    } catch (const std::exception& e) {
      causa = std::string("não pôde ser lido: ") + e.what();
    }
  }
  const std::string documento = ElementoMDFe(texto);
  if (causa.empty() && (documento.empty() || DigestDoXML(documento).empty() ||
                        documento.find("Id=\"MDFe" + chave + "\"") == std::string::npos))
    causa = "não é o MDF-e assinado desta chave";
  if (!causa.empty()) {
    mensagem = kCabecalhoMDFe + "\r\r O MDF-e " + nome + " foi emitido em contingência (chave " + chave +
               "), mas o documento impresso (" + arquivo + ") " + causa + ". Nada foi enviado.";
    Resultado(csEstado);
    return;
  }
  auto& manifestos = EmissorMDFe_->Manifestos();
  manifestos.Clear();
  manifestos.LoadFromFile(arquivo, true);
  const TMDFe& emitido = manifestos.Items(0).MDFe;
  const TDateTime dhEmi = emitido.Ide.dhEmi;
  const bool foraDoPrazo =
      dhEmi.IsZero() ||
      AgoraUTC() - InstanteUF(dhEmi, UFDoFuso(emitido.emit.enderEmit.UF, emitido.Ide.cUF)) > kPrazoContingencia;
  // A run stopped between the mark and the printing: the document travels with its DAMDFE.
  if (!foraDoPrazo && !ArquivoExiste(ArquivoNaPasta(caminhoPDF, chave + ".pdf"))) {
    try {
      ImprimirDAMDFE(manifestos.Items(0));
    } catch (const std::exception& e) {
      Erros() << "VKMDFe: o DAMDFE de contingência não foi impresso: " << QuebrasDeLinha(e.what()) << std::endl;
    }
  }
  ConsultaSqlMDFe(codigo, serie);
  VerificarGravacao();
  // A transmission whose answer was lost may already have been granted, even past the period.
  Aguarde("Consultando MDF-e");
  if (AutorizadoAntes(codigo, serie, chave, "")) {
    if (codigoSaida_ == csComunicacao)
      AcrescentarMensagem("O MDF-e " + nome + " continua emitido em contingência (chave " + chave +
                          "), pendente de transmissão.");
    return;
  }
  Aguarde("");
  if (foraDoPrazo) {
    manifestos.Clear();
    mensagem = kCabecalhoMDFe + "\r\r O MDF-e " + nome + " foi emitido em contingência em " + DataHoraCompleta(dhEmi) +
               " (chave " + chave + ") e não foi transmitido dentro de 168 horas: o prazo terminou e ele não pode "
               "mais ser transmitido. Nada foi enviado.";
    Resultado(csEstado);
    return;
  }
  manifestos.Clear();
  manifestos.LoadFromFile(arquivo, true);
  if (!ConferirAntesDoEnvio(codigo, serie, true)) return;
  Transmitir300(codigo, serie, chave.substr(35, 8), documento, false);
}

}  // namespace vk::app
