/*
 * Holds the collection of manifests and runs the steps that operate on them. Each Manifesto keeps
 * a TMDFe model and the texts produced for it, and it reaches the settings and the print component
 * only through its owning TManifestos, which reaches them through the TEmissorMDFe it was given.
 * Rendering always goes through Gerar, which runs TMDFeW on the model and so fills in the key;
 * Chave reads that key back from infMDFe.ID, so any name built from the key needs a render first.
 * Assinar renders, checks the key, signs, copies the signature back into the model and saves;
 * Valida signs when needed and then checks the schema. The Load methods parse XML into new items
 * appended with Add.
 */
#include "services/manifestos.h"

#include <filesystem>
#include <fstream>
#include <istream>
#include <iterator>
#include <ostream>
#include <sstream>

#include "core/errors.h"
#include "mdfe/leitor.h"
#include "mdfe/mdfe_r.h"
#include "mdfe/mdfe_w.h"
#include "mdfe/utils.h"
#include "services/assinatura.h"
#include "services/configuracoes.h"
#include "services/damdfe_base.h"
#include "services/emissor_mdfe.h"
#include "services/protocolo.h"
#include "services/validacao.h"

namespace fs = std::filesystem;

namespace vk {

namespace {

const std::string CRLF = "\r\n";

std::string Aparar(const std::string& s) {
  const auto ini = s.find_first_not_of(" \t\r\n");
  if (ini == std::string::npos) return {};
  const auto fim = s.find_last_not_of(" \t\r\n");
  return s.substr(ini, fim - ini + 1);
}

void Remover(std::string& texto, const std::string& alvo) {
  // Occurrences are removed left to right, and each new search starts at the point of the last
  // erase.
  for (auto p = texto.find(alvo); p != std::string::npos; p = texto.find(alvo, p)) texto.erase(p, alvo.size());
}

// A line list's text: every line, the last included, ends with CR LF.
std::string ComoListaDeLinhas(const std::string& texto) {
  // CR LF, a lone LF and a lone CR each become one CR LF. Example: "a\nb\r\nc\r" gives
  // "a\r\nb\r\nc\r\n". Empty input gives "".
  std::string out;
  out.reserve(texto.size() + 2);
  bool aberta = false;
  for (std::size_t i = 0; i < texto.size(); ++i) {
    const char c = texto[i];
    if (c == '\r' || c == '\n') {
      out += CRLF;
      aberta = false;
      // Skips the LF of a CR LF pair so that the pair makes one line break, not two.
      if (c == '\r' && i + 1 < texto.size() && texto[i + 1] == '\n') ++i;
    } else {
      out += c;
      aberta = true;
    }
  }
  // An unterminated last line still gets its CR LF.
  if (aberta) out += CRLF;
  return out;
}

std::string JuntarAlertas(const std::vector<std::string>& alertas) {
  std::string r;
  // Each alert is followed by CR LF, so an empty list gives "".
  for (const auto& a : alertas) r += a + CRLF;
  return r;
}

TEmissorMDFeDAMDFeClass& Impressora(TEmissorMDFe& emissor) {
  // Printing without a DAMDFe component attached raises this error rather than dereferencing null.
  if (!emissor.DAMDFe()) throw EVKException("Componente DAMDFe não associado.");
  return *emissor.DAMDFe();
}

}  // namespace

// ---------------------------------------------------------------- Manifesto

Manifesto::Manifesto(TManifestos& colecao) : FColecao(colecao) {
  const TConfiguracoes& conf = colecao.Configuracoes();
  // A new manifest starts as model 58, with its environment, emission form and layout version
  // taken from the settings of the owning component.
  MDFe.Ide.modelo = "58";
  MDFe.Ide.tpAmb = conf.WebServices().Ambiente();
  MDFe.Ide.tpEmis = conf.Geral().FormaEmissao();
  MDFe.Ide.verProc = VERPROC_PADRAO;
  MDFe.Versao = conf.Geral().VersaoLeiaute;
}

Manifesto& Manifesto::operator=(const Manifesto& o) {
  // Every field except FColecao is copied. The reference cannot be reseated, so the target stays
  // in its own collection.
  if (this != &o) {
    MDFe = o.MDFe;
    XMLOriginal = o.XMLOriginal;
    Confirmada = o.Confirmada;
    Msg = o.Msg;
    Alertas = o.Alertas;
    ErroValidacao = o.ErroValidacao;
    ErroValidacaoCompleto = o.ErroValidacaoCompleto;
    NomeArq = o.NomeArq;
  }
  return *this;
}

std::string Manifesto::Gerar(std::string* alertas, bool assinarQRCode) const {
  // The writer stores the key, check digit and numeric code back into the model it renders.
  auto& modelo = const_cast<TMDFe&>(MDFe);
  TMDFeW w(modelo);
  const TGeralConf& geral = FColecao.Configuracoes().Geral();
  w.VersaoDF = geral.VersaoDF;
  // ConferirProtocolo takes the value ConferenciaProtocoloMDFe() gives at render time.
  w.ConferirProtocolo = ConferenciaProtocoloMDFe();
  // The QR code is signed only for a 3.00 manifest in contingency emission and only when the
  // caller asks for it; a plain render leaves the QR code as it is.
  if (assinarQRCode && MDFe.Versao == vl300 && MDFe.Ide.tpEmis == teContingencia) {
    // The contingency QR code carries the key signed with the issuer's certificate; the certificate
    // is loaded only when a contingency key is actually rendered.
    TCertificadosConf& certificados = FColecao.Configuracoes().Certificados();
    // The lambda holds certificados by reference and is called only inside GerarXml below, while
    // that reference is still valid.
    w.AssinarQRCode = [&certificados](std::string_view chave) {
      return AssinarRSASHA1(chave, certificados.GetCertificado());
    };
  }
  w.Gerador.Opcoes.FormatoAlerta = geral.FormatoAlerta();
  w.GerarXml();
  // When a pointer is given, the target is replaced with the alerts of this render, not appended
  // to.
  if (alertas) *alertas = JuntarAlertas(w.Gerador.ListaDeAlertas);
  return w.Gerador.ArquivoFormatoXML;
}

// Renders without signing the QR code and drops the writer's alerts.
std::string Manifesto::XML() const { return Gerar(nullptr); }

std::string Manifesto::Chave() const {
  const std::string& id = MDFe.infMDFe.ID;
  // The key is the last 44 characters of the ID. An ID shorter than that, empty before the first
  // render for example, comes back whole.
  return id.size() >= 44 ? id.substr(id.size() - 44) : id;
}

void Manifesto::Imprimir() { Impressora(FColecao.EmissorMDFe()).ImprimirDAMDFe(&MDFe); }
void Manifesto::ImprimirPDF() { Impressora(FColecao.EmissorMDFe()).ImprimirDAMDFePDF(&MDFe); }

bool Manifesto::SaveToFile(const std::string& CaminhoArquivo) {
  // The render comes first so that Chave holds the current key when the default path is built from
  // it.
  const std::string xml = XML();
  std::string caminho = Aparar(CaminhoArquivo);
  if (caminho.empty()) caminho = FColecao.Configuracoes().Geral().PathSalvar() + Chave() + "-mdfe.xml";
  const fs::path p(caminho);
  std::error_code ec;
  // A bare file name has no parent, so the current folder is checked. Any filesystem error makes
  // is_directory false, which raises "Caminho Inválido".
  const fs::path pasta = p.has_parent_path() ? p.parent_path() : fs::current_path(ec);
  if (xml.empty() || !fs::is_directory(pasta, ec) || !p.has_filename())
    throw EVKException("Caminho Inválido: " + caminho);
  // The file is written with a trailing CR LF. NomeArq then remembers the path, and Assinar writes
  // the signed text there as well.
  GravarDocumentoMDFe(caminho, xml + "\r\n");
  NomeArq = caminho;
  return true;
}

bool Manifesto::SaveToStream(std::ostream& Stream) const {
  // Any exception, from rendering or from the stream, becomes false; nothing escapes.
  try {
    const std::string xml = XML();
    Stream << xml;
    return static_cast<bool>(Stream);
  } catch (const std::exception&) {
    return false;
  }
}

// ---------------------------------------------------------------- TManifestos

TManifestos::TManifestos(TEmissorMDFe* AOwner) : FEmissorMDFe(AOwner) {
  if (!AOwner) throw EVKException("AOwner deve ser do tipo TEmissorMDFe");
}

TConfiguracoes& TManifestos::Configuracoes() { return FEmissorMDFe->Configuracoes(); }
const TConfiguracoes& TManifestos::Configuracoes() const { return FEmissorMDFe->Configuracoes(); }

Manifesto& TManifestos::Novo(std::size_t posicao) {
  auto item = std::make_unique<Manifesto>(*this);
  // posicao is not checked here: Add passes the size and Insert checks the bound. Items are held
  // by unique_ptr, so the returned reference stays valid when the vector grows.
  auto it = FItens.insert(FItens.begin() + static_cast<std::ptrdiff_t>(posicao), std::move(item));
  return **it;
}

Manifesto& TManifestos::Add() {
  Manifesto& m = Novo(FItens.size());
  // Sets the environment from the settings again, as the constructor already did.
  m.MDFe.Ide.tpAmb = Configuracoes().WebServices().Ambiente();
  return m;
}

Manifesto& TManifestos::Insert(std::size_t Index) {
  // Index equal to Count is allowed and appends.
  if (Index > FItens.size()) throw EVKException("Índice fora dos limites");
  return Novo(Index);
}

void TManifestos::Delete(std::size_t i) {
  if (i >= FItens.size()) throw EVKException("Índice fora dos limites");
  // The item is destroyed, and any reference to it obtained earlier no longer refers to a live
  // object.
  FItens.erase(FItens.begin() + static_cast<std::ptrdiff_t>(i));
}

void TManifestos::GerarMDFe() {
  // Renders each item in turn, which refreshes its key, its alerts and a contingency QR code.
  for (auto& m : FItens) m->Gerar(&m->Alertas, true);
}

void TManifestos::Assinar() {
  TGeralConf& geral = Configuracoes().Geral();
  // The first item that fails raises an error; items before it are already signed and saved.
  for (auto& item : FItens) {
    Manifesto& m = *item;
    const std::string xml = m.Gerar(&m.Alertas, true);
    const std::string chave = m.Chave();
    // A 3.00 key goes through ValidarChave300; for other versions the key only has to be all
    // digits.
    const bool chaveValida = m.MDFe.Versao == vl300 ? ValidarChave300(chave) : OnlyNumber(chave) == chave;
    if (xml.empty() || chave.size() != 44 || !chaveValida) {
      // The signer would only say it found no URI: say which fields made the key impossible.
      const Tide& ide = m.MDFe.Ide;
      const TDateParts d = DecodeDateTime(ide.dhEmi);
      // The message names the fields the key is built from, so the user can see which one is
      // wrong.
      throw EVKException("Erro ao gerar a chave de acesso do MDF-e " + std::to_string(ide.nMDF) +
                         ": os campos da chave não formam 44 dígitos (UF " + std::to_string(ide.cUF) + ", emissão " +
                         std::to_string(d.month) + "/" + std::to_string(d.year) + ", " +
                         (m.MDFe.emit.CNPJ.empty() && !m.MDFe.emit.CPF.empty() ? "CPF " + m.MDFe.emit.CPF
                                                                               : "CNPJ " + m.MDFe.emit.CNPJ) +
                         ", modelo " + ide.modelo + ", série " + std::to_string(ide.serie) + ", número " +
                         std::to_string(ide.nMDF) + ", código " + std::to_string(ide.cMDF) + ").");
    }
    const TCertificado& cert = Configuracoes().Certificados().GetCertificado();
    std::string mensagem;
    std::string assinado;
    if (!::vk::Assinar(xml, cert, mensagem, assinado))
      throw EVKException("Falha ao assinar Manifesto Eletrônico de Documentos Fiscais " +
                         std::to_string(m.MDFe.Ide.cMDF) + mensagem);
    // Only these two declarations, spelled exactly this way, are removed from the signed text.
    Remover(assinado, "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>");
    Remover(assinado, "<?xml version=\"1.0\"?>");

    // The signature fields are read back into the model, so later calls to XML render the signed
    // document.
    TLeitor leitor;
    leitor.SetArquivo(assinado);
    leitor.GrupoArquivo();
    m.MDFe.signature.URI = leitor.rAtributo("Reference URI=");
    m.MDFe.signature.DigestValue = leitor.rCampo(tcStr, "DigestValue").AsString();
    m.MDFe.signature.SignatureValue = leitor.rCampo(tcStr, "SignatureValue").AsString();
    m.MDFe.signature.X509Certificate = leitor.rCampo(tcStr, "X509Certificate").AsString();

    // The signed text is saved under the key name when Salvar is on, and also to the path of the
    // last SaveToFile or load.
    if (geral.Salvar) geral.Save(m.Chave() + "-mdfe.xml", assinado);
    if (!m.NomeArq.empty()) geral.Save(m.NomeArq, assinado);
  }
}

void TManifestos::Valida() {
  const TGeralConf& geral = Configuracoes().Geral();
  for (std::size_t i = 0; i < FItens.size(); ++i) {
    Manifesto& m = *FItens[i];
    // If any item renders without "<Signature", Assinar runs, and it signs every item in the
    // collection before this item is rendered again.
    if (m.XML().find("<Signature") == std::string::npos) Assinar();
    const std::string xml = m.XML();
    std::string documento;
    // Takes the span from "<MDFe xmlns" to the first "</MDFe>" after it. Without that opening
    // text, an empty document is validated; without the closing tag, the rest of the text is used
    // and "</MDFe>" is appended.
    const auto ini = xml.find("<MDFe xmlns");
    if (ini != std::string::npos) {
      const auto corpo = ini + std::string("<MDFe xmlns").size();
      const auto fim = xml.find("</MDFe>", corpo);
      documento = "<MDFe xmlns" + xml.substr(corpo, fim == std::string::npos ? std::string::npos : fim - corpo) + "</MDFe>";
    }
    std::string msg;
    if (!::vk::Valida(documento, msg, geral.PathSchemas)) {
      const std::string cabeca = "Falha na validação dos dados do Manifesto " + std::to_string(m.MDFe.Ide.nMDF) + CRLF + m.Alertas;
      m.ErroValidacaoCompleto = cabeca + msg;
      // ErroValidacaoCompleto always holds the schema message, while the raised text shows it only
      // when ExibirErroSchema is set.
      m.ErroValidacao = geral.ExibirErroSchema ? cabeca + msg : cabeca;
      throw EVKException(m.ErroValidacao);
    }
  }
}

bool TManifestos::ValidaAssinatura(std::string& Msg) {
  bool resultado = true;
  const std::string ca = Configuracoes().WebServices().CABundle;
  for (auto& m : FItens) {
    std::string motivo;
    // Each item is checked on XMLOriginal, the text it was loaded from, against the configured CA
    // bundle.
    resultado = ::vk::ValidaAssinatura(m->XMLOriginal, motivo, ca);
    if (!resultado)
      Msg = "Falha na validação da assinatura do Manifesto " + std::to_string(m->MDFe.Ide.nMDF) + CRLF + motivo;
  }
  return resultado;
}

bool TManifestos::LoadFromFile(const std::string& CaminhoArquivo, bool AGerarMDFe) {
  std::ifstream arq(CaminhoArquivo, std::ios::binary);
  // A file that cannot be opened raises an error, and errors from the parser are not caught here.
  if (!arq) throw EVKException("Não foi possível abrir o arquivo " + CaminhoArquivo);
  std::string bruto((std::istreambuf_iterator<char>(arq)), std::istreambuf_iterator<char>());
  // A UTF-8 byte order mark is dropped before the line ends are normalised.
  if (bruto.compare(0, 3, "\xEF\xBB\xBF") == 0) bruto.erase(0, 3);
  const std::string texto = ComoListaDeLinhas(bruto);

  std::string resto = texto;
  // Splits the file into documents. Each piece ends at the first "</mdfeProc>" left in it, or else
  // at "</MDFe>", and the blanks between pieces are trimmed. Example: two processed manifests one
  // after another give two items.
  while (resto.find("</MDFe>") != std::string::npos) {
    std::string fecho = "</mdfeProc>";
    auto fim = resto.find(fecho);
    if (fim == std::string::npos) {
      fecho = "</MDFe>";
      fim = resto.find(fecho);
    }
    const std::string documento = resto.substr(0, fim + fecho.size());
    resto = Aparar(resto.substr(fim + fecho.size()));
    Manifesto& m = Add();
    TMDFeR leitor(m.MDFe);
    leitor.Leitor.SetArquivo(documento);
    leitor.LerXml();
    // Each item keeps the whole normalised file text as its original, together with the file path.
    m.XMLOriginal = texto;
    m.NomeArq = CaminhoArquivo;
    if (AGerarMDFe) GerarMDFe();
  }
  return true;
}

bool TManifestos::LoadFromString(const std::string& AString, bool AGerarMDFe) {
  try {
    Manifesto& m = Add();
    TMDFeR leitor(m.MDFe);
    leitor.Leitor.SetArquivo(AString);
    leitor.LerXml();
    m.XMLOriginal = AString;
    if (AGerarMDFe) GerarMDFe();
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool TManifestos::LoadFromStream(std::istream& Stream, bool AGerarMDFe) {
  std::ostringstream ss;
  // The whole stream is read into memory before any parsing starts.
  ss << Stream.rdbuf();
  return LoadFromString(ss.str(), AGerarMDFe);
}

bool TManifestos::SaveToFile(const std::string& PathArquivo) {
  try {
    std::string pasta;
    // An empty path means the configured save folder. Otherwise only the folder of the path is
    // used, because each file is named by its key.
    if (Aparar(PathArquivo).empty()) pasta = Configuracoes().Geral().PathSalvar();
    else pasta = ComDelimitador(fs::path(Aparar(PathArquivo)).parent_path().string());
    for (auto& m : FItens) {
      m->XML();  // the key is known only once the model has been rendered
      m->SaveToFile(pasta + m->Chave() + "-mdfe.xml");
    }
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// Passes no model, unlike Manifesto::Imprimir, which passes its own.
void TManifestos::Imprimir() { Impressora(*FEmissorMDFe).ImprimirDAMDFe(nullptr); }
void TManifestos::ImprimirPDF() { Impressora(*FEmissorMDFe).ImprimirDAMDFePDF(nullptr); }

}  // namespace vk
