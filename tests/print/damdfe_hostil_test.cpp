// The DAMDFE of manifests filled to the schema's limits, as a road inspector reads it: pairs that
// belong together on one line, nothing cut or printed over something else, the bar code readable.
#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QStringList>

#include <algorithm>
#include <filesystem>
#include <set>
#include <sstream>

#include "amostras_hostis.h"
#include "core/ui_port.h"
#include "mdfe/utils.h"
#include "print/damdfe.h"
#include "print/logo.h"
#include "print_teste_util.h"

namespace vk {
namespace {

using relatorio::TCaixaTexto;
using relatorio::TTipoBanda;
using teste::Aspas;
using teste::Executar;

// Splits on '\n'. A last line without a newline is kept, and empty text gives no lines.
std::vector<std::string> Linhas(const std::string& texto) {
  std::vector<std::string> out;
  std::istringstream in(texto);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// QString::simplified trims the ends and turns every run of whitespace into one space.
std::string ColapsarBrancos(const QString& s) { return s.simplified().toStdString(); }

// Marks (watermark, homologation banner, cancelled stamp) are meant to lie over or under the
// rest; everything else must have a place of its own.
bool Marca(const TCaixaTexto& c) { return c.banda == TTipoBanda::Fundo || c.banda == TTipoBanda::Frente; }

// Gives the template line, the first 40 characters and the rectangle, so a failure points at the
// element.
std::string Descrever(const TCaixaTexto& c) {
  std::ostringstream o;
  o << "linha " << c.elemento->linha << " \"" << c.texto.left(40).toStdString() << "\" [" << c.area.x() << ","
    << c.area.y() << " " << c.area.width() << "x" << c.area.height() << "]";
  return o.str();
}

// One hostile sample per parameter. SetUp fills the manifest and the options and gives each sample
// its own output folder.
class DAMDFeHostil : public ::testing::TestWithParam<teste::TAmostraHostil> {
 protected:
  void SetUp() override {
    const auto& a = GetParam();
    teste::PreencherHostil(m_, a);
    pasta_ = teste::PastaSaida(std::string("hostil_") + a.nome);
    opcoes_ = teste::OpcoesHostis(a, teste::CaminhoModelo(a.modelo), pasta_);
  }
  TMDFe m_;
  std::string pasta_;
  TOpcoesDAMDFe opcoes_;
};

// All sixteen samples, named by their nome.
INSTANTIATE_TEST_SUITE_P(Amostras, DAMDFeHostil, ::testing::ValuesIn(teste::AmostrasHostis()),
                         [](const auto& info) { return std::string(info.param.nome); });

TEST_P(DAMDFeHostil, NenhumTextoCortadoNemSobreOutro) {
  // Lays the report out without writing a PDF. The page size is taken from page 0's template and
  // used for every page.
  const auto rel = PrepararDAMDFe({&m_}, opcoes_);
  const auto& pagina = rel.Pagina(0).modelo->pagina;
  for (int p = 0; p < rel.Paginas(); ++p) {
    SCOPED_TRACE("página " + std::to_string(p + 1));
    const auto caixas = relatorio::CaixasTexto(rel, p);
    ASSERT_FALSE(caixas.empty());
    for (const auto& c : caixas) {
      // Inside the printable area of ordinary printers, marks included.
      const QRectF tinta = c.Tinta();
      const bool marcaGirada = Marca(c) && c.elemento->rotacao != 0;  // a watermark may bleed
      EXPECT_TRUE(marcaGirada || QRectF(5, 5, pagina.largura - 10, pagina.altura - 10).contains(tinta)) << Descrever(c);
      // Marks and rotated text skip the inside-the-box check; only marks also skip the overlap
      // check below.
      if (Marca(c) || c.elemento->rotacao != 0) continue;
      // Whole: every line inside the box the template gave the text.
      for (const auto& l : c.linhas)
        EXPECT_TRUE(c.area.adjusted(-0.05, -0.05, 0.05, 0.05).contains(l)) << Descrever(c);
    }
    for (std::size_t i = 0; i < caixas.size(); ++i) {
      if (Marca(caixas[i])) continue;
      for (std::size_t j = i + 1; j < caixas.size(); ++j) {
        if (Marca(caixas[j])) continue;
        for (const auto& a : caixas[i].linhas)
          for (const auto& b : caixas[j].linhas) {
            const QRectF x = a.intersected(b);
            // Only an overlap wider and taller than 0.05 counts, so lines that merely touch pass.
            // Every pair of lines from different boxes is compared.
            EXPECT_FALSE(x.width() > 0.05 && x.height() > 0.05)
                << Descrever(caixas[i]) << "\n  sobre " << Descrever(caixas[j]);
          }
      }
    }
  }
}

// Reuses DAMDFeHostil's SetUp, run only on the cancelled samples: one per template.
class DAMDFeCancelado : public DAMDFeHostil {};

std::vector<teste::TAmostraHostil> AmostrasCanceladas() {
  std::vector<teste::TAmostraHostil> v;
  for (const auto& a : teste::AmostrasHostis())
    if (a.cancelado) v.push_back(a);
  return v;
}

INSTANTIATE_TEST_SUITE_P(Amostras, DAMDFeCancelado, ::testing::ValuesIn(AmostrasCanceladas()),
                         [](const auto& info) { return std::string(info.param.nome); });

TEST_P(DAMDFeCancelado, CarimboNaoEscondeChaveNemCpf) {
  const auto rel = PrepararDAMDFe({&m_}, opcoes_);
  const auto caixas = relatorio::CaixasTexto(rel, 0);
  std::vector<std::size_t> carimbos, protegidos;
  // Anchored, so a box counts only if its whole text is a formatted CPF.
  static const QRegularExpression cpf(R"(^\d{3}\.\d{3}\.\d{3}-\d{2}$)");
  for (std::size_t i = 0; i < caixas.size(); ++i) {
    if (caixas[i].texto == "CANCELADO") carimbos.push_back(i);
    if (caixas[i].texto.toStdString() == FormatarChaveAcesso(teste::kChaveAmostra) || cpf.match(caixas[i].texto).hasMatch())
      protegidos.push_back(i);
  }
  ASSERT_EQ(carimbos.size(), 1u);
  // Protected boxes: the formatted access key plus one CPF per driver.
  ASSERT_EQ(protegidos.size(), 1u + static_cast<std::size_t>(GetParam().condutores));
  // Drawn before (under) what it covers, or clear of it.
  for (std::size_t k : protegidos)
    EXPECT_TRUE(carimbos[0] < k || !caixas[carimbos[0]].Tinta().intersects(caixas[k].Tinta())) << Descrever(caixas[k]);
}

TEST_P(DAMDFeHostil, TextoExtraidoTrazOsParesNaMesmaLinhaEOsDadosInteiros) {
  const auto& a = GetParam();
  const std::string pdf = GerarPdfDAMDFe(m_, opcoes_);
  // Lines of page 1 as the PDF text extraction gives them.
  const auto linhas = Linhas(teste::TextoPdf(pdf, 1));
  // Blanks collapsed: the extraction spaces words by their position on the page.
  auto linhaCom = [&](const std::string& s) -> std::string {
    const std::string procurado = ColapsarBrancos(QString::fromStdString(s));
    for (const auto& l : linhas)
      if (ColapsarBrancos(QString::fromStdString(l)).find(procurado) != std::string::npos) return l;
    return {};
  };
  for (int i = 0; i < a.condutores; ++i) {
    const std::string cpf = FormatarCPF(teste::CpfCondutor(i));
    const std::string linha = linhaCom(cpf);
    ASSERT_FALSE(linha.empty()) << cpf;
    // The name starts on the CPF's line; no other driver's name is there.
    const std::string nome = teste::NomeCondutor(i);
    // The first two words of the name. For "ANTONIO" there is no blank: npos + 1 wraps to 0, the
    // second search also fails, and substr returns the whole name.
    const std::string inicio = nome.substr(0, nome.find(' ', nome.find(' ') + 1));
    EXPECT_NE(linha.find(inicio), std::string::npos) << linha;
    for (int j = 0; j < a.condutores; ++j) {
      if (j == i) continue;
      // The first 12 characters of any other driver's name must not share this CPF's line.
      EXPECT_EQ(linha.find(teste::NomeCondutor(j).substr(0, 12)), std::string::npos) << linha;
    }
  }
  if (a.modal == moRodoviario) {
    // ABC1D23 is the base sample's tractor; its owner RNTRC must be on the same line, and likewise
    // each trailer's.
    EXPECT_NE(linhaCom("ABC1D23").find(m_.rodo.veicTracao.prop.RNTRC), std::string::npos);
    for (const auto& r : m_.rodo.veicReboque) EXPECT_NE(linhaCom(r.placa).find(r.prop.RNTRC), std::string::npos);
  }
  // Whole issuer lines (one text line each at their longest) and the weight with its unit.
  const auto& e = m_.emit;
  // CNPJ and IE must stay on one text line, with the five blanks between them.
  EXPECT_FALSE(linhaCom("CNPJ: " + FormatarCNPJ(e.CNPJ) + "     IE: " + e.IE).empty());
  EXPECT_FALSE(linhaCom(e.enderEmit.email).empty());
  EXPECT_FALSE(linhaCom("99.999.999.999,9999 TON").empty());
  EXPECT_FALSE(linhaCom("R$ 9.999.999.999.999,99").empty());
  // The address may wrap, but at blanks only and with nothing lost.
  const auto rel = PrepararDAMDFe({&m_}, opcoes_);
  const std::string endereco = e.enderEmit.xLgr + ", " + e.enderEmit.nro + " " + e.enderEmit.xCpl;
  bool achou = false;
  for (const auto& c : relatorio::CaixasTexto(rel, 0))
    if (c.texto.toStdString().find(endereco) == 0) {
      achou = true;
      EXPECT_GE(c.fonte, 4.0);
    }
  EXPECT_TRUE(achou);
  std::string tudo;
  // `-raw` keeps content order. Lines are joined with blanks, so a wrap at a blank still matches
  // once blanks are collapsed.
  for (const auto& l : Linhas(Executar("pdftotext -raw " + Aspas(pdf) + " -"))) tudo += l + " ";
  EXPECT_NE(ColapsarBrancos(QString::fromStdString(tudo)).find(ColapsarBrancos(QString::fromStdString(endereco))),
            std::string::npos);
}

TEST_P(DAMDFeHostil, CodigoDeBarrasLidoA200Dpi) {
  const std::string pdf = GerarPdfDAMDFe(m_, opcoes_);
  // Page 1 rendered in grey at 200 dpi; the file is then found by its "pagina" prefix rather than
  // by a fixed name.
  Executar("pdftoppm -r 200 -gray -f 1 -l 1 -png " + Aspas(pdf) + " " + Aspas(pasta_ + "/pagina"));
  std::string imagem;
  for (const auto& e : std::filesystem::directory_iterator(pasta_))
    if (e.path().extension() == ".png" && e.path().filename().string().rfind("pagina", 0) == 0) imagem = e.path().string();
  ASSERT_FALSE(imagem.empty());
  // The only bar code expected from Code 128 is the sample access key.
  EXPECT_EQ(Executar("zbarimg --quiet --raw -Scode128.enable=1 " + Aspas(imagem) + " 2>/dev/null"),
            std::string(teste::kChaveAmostra) + "\n");
}

// The documents list is read down the left column, then down the right one, on every page.
TEST_P(DAMDFeHostil, DocumentosEmOrdemDeCimaParaBaixo) {
  // Expected order: per municipality, CTe keys, then NFe keys, formatted as printed.
  const auto rel = PrepararDAMDFe({&m_}, opcoes_);
  std::vector<std::string> esperadas;
  for (const auto& mun : m_.infDoc.infMunDescarga) {
    for (const auto& d : mun.infCTe) esperadas.push_back(FormatarChaveAcesso(d.chCTe, true));
    for (const auto& d : mun.infNFe) esperadas.push_back(FormatarChaveAcesso(d.chNFe, true));
  }
  // The set picks out, among all text boxes, those that are document keys.
  std::set<std::string> chaves(esperadas.begin(), esperadas.end());
  std::vector<std::string> lidas;
  for (int p = 0; p < rel.Paginas(); ++p) {
    std::vector<TCaixaTexto> pagina;
    for (auto& c : relatorio::CaixasTexto(rel, p))
      if (chaves.count(c.texto.toStdString())) pagina.push_back(std::move(c));
    std::stable_sort(pagina.begin(), pagina.end(), [](const TCaixaTexto& x, const TCaixaTexto& y) {
      // Boxes more than 1 unit apart in x fall in different columns, left first. Within 1 unit,
      // the upper one comes first, and stable_sort keeps ties in layout order.
      return x.area.x() + 1 < y.area.x() || (std::abs(x.area.x() - y.area.x()) <= 1 && x.area.y() < y.area.y());
    });
    for (const auto& c : pagina) lidas.push_back(c.texto.toStdString());
  }
  EXPECT_EQ(lidas, esperadas);
}

// The logo that cannot be drawn: the header without a logo, and one message saying which file and why.
class PortaDeAvisos : public IUiPort {
 public:
  std::vector<std::string> avisos;
  bool Mensagem(const std::string&, const std::string&, int, int) override { return false; }
  int MessageDlgBr(const std::string&, const std::string& msg, TMsgDlgType, TMsgDlgButtons) override {
    avisos.push_back(msg);
    return mrOk;
  }
  std::string InputBoxVK(const std::string&, const std::string&, const std::string&) override { return {}; }
  void Aguarde(const std::string&, bool, bool) override {}
  int MessageTime(int, const std::string&, const std::string&, bool) override { return mrOk; }
  void MostrarRetorno(const TRetornoJanela&) override {}
  std::string EscolherCertificado(const std::string&, const std::string&, const std::vector<TCertificadoListado>&,
                                  const std::string& atual) override {
    return atual;
  }
  void MostrarDocumento(const std::string&, const std::string&) override {}
};

struct TLogoRuim {
  const char* nome;
  // Creates the bad logo in the case's folder and returns its path.
  std::string (*criar)(const std::string& pasta);  // path of the logo
  const char* problema;                              // start of the reason given
};

class LogoRuim : public ::testing::TestWithParam<TLogoRuim> {};

// Six cases: missing file, a folder, an empty file, plain text, the first 60 bytes of a valid PNG,
// and a 6000 × 5000 monochrome image.
INSTANTIATE_TEST_SUITE_P(
    Casos, LogoRuim,
    ::testing::Values(
        TLogoRuim{"Ausente", [](const std::string& p) { return p + "/nao-existe.png"; }, "arquivo não encontrado"},
        TLogoRuim{"Pasta", [](const std::string& p) { return p; }, "não é um arquivo"},
        TLogoRuim{"Vazio",
                  [](const std::string& p) {
                    teste::GravarArquivo(p + "/vazio.png", "");
                    return p + "/vazio.png";
                  },
                  "arquivo vazio"},
        TLogoRuim{"FormatoDesconhecido",
                  [](const std::string& p) {
                    teste::GravarArquivo(p + "/logo.png", "isto não é uma imagem, é texto comum\n");
                    return p + "/logo.png";
                  },
                  "formato de imagem não reconhecido"},
        TLogoRuim{"Danificado",
                  [](const std::string& p) {
                    const std::string bom = teste::GravarLogo(p);
                    const std::string bytes = teste::LerArquivo(bom);
                    teste::GravarArquivo(p + "/cortado.png", bytes.substr(0, 60));
                    return p + "/cortado.png";
                  },
                  "imagem danificada"},
        TLogoRuim{"GrandeDemais",
                  [](const std::string& p) {
                    relatorio::GarantirAplicacaoQt();
                    QImage img(6000, 5000, QImage::Format_Mono);
                    img.fill(0);
                    img.save(QString::fromStdString(p + "/enorme.png"));
                    return p + "/enorme.png";
                  },
                  "imagem grande demais (6000 x 5000 pixels"}),
    [](const auto& info) { return std::string(info.param.nome); });

TEST_P(LogoRuim, CabecalhoSemLogoEUmAvisoComArquivoEMotivo) {
  const std::string pasta = teste::PastaSaida(std::string("logo_") + GetParam().nome);
  const std::string logo = GetParam().criar(pasta);
  // rfind(…, 0) == 0 checks that the reason starts with the expected text.
  EXPECT_EQ(ProblemaLogo(logo).rfind(GetParam().problema, 0), 0u) << ProblemaLogo(logo);

  // Two manifests in one report, yet exactly one warning must be shown.
  TMDFe a, b;
  teste::PreencherAmostra(a);
  teste::PreencherAmostra(b);
  TOpcoesDAMDFe o;
  o.FastFile = teste::CaminhoModelo(teste::kRetrato);
  o.Logo = logo;
  PortaDeAvisos porta;
  // The port is cleared right after use, so no later test keeps a pointer to this local object.
  SetUiPort(&porta);
  const auto rel = PrepararDAMDFe({&a, &b}, o);
  SetUiPort(nullptr);
  ASSERT_EQ(porta.avisos.size(), 1u);
  EXPECT_EQ(porta.avisos[0], MensagemProblemaLogo(logo, ProblemaLogo(logo)));
  // The path is quoted in the message.
  EXPECT_NE(porta.avisos[0].find("\"" + logo + "\""), std::string::npos);
  // The issuer's name takes the whole block, as without a logo configured.
  for (int p = 0; p < rel.Paginas(); ++p)
    for (const auto& c : relatorio::CaixasTexto(rel, p))
      if (c.texto.toStdString() == a.emit.xNome) {
        // Same position as with no logo configured.
        EXPECT_NEAR(c.area.x(), 7 + 2, 0.01);
      }
}

// A valid logo: no warning, exactly one image primitive on page 0, and the issuer's name moved
// right to make room.
TEST(LogoBom, DesenhadoSemAviso) {
  const std::string pasta = teste::PastaSaida("logo_bom");
  TMDFe m;
  teste::PreencherAmostra(m);
  TOpcoesDAMDFe o;
  o.FastFile = teste::CaminhoModelo(teste::kRetrato);
  o.Logo = teste::GravarLogo(pasta);
  EXPECT_EQ(ProblemaLogo(o.Logo), "");
  PortaDeAvisos porta;
  SetUiPort(&porta);
  const auto rel = PrepararDAMDFe({&m}, o);
  SetUiPort(nullptr);
  EXPECT_TRUE(porta.avisos.empty());
  int imagens = 0;
  for (const auto& p : rel.Pagina(0).primitivas) imagens += p.elemento->tipo == relatorio::TTipoElemento::Imagem;
  EXPECT_EQ(imagens, 1);
  for (const auto& c : relatorio::CaixasTexto(rel, 0))
    if (c.texto.toStdString() == m.emit.xNome) {
      EXPECT_NEAR(c.area.x(), 7 + 31, 0.01);
    }
}

}  // namespace
}  // namespace vk
