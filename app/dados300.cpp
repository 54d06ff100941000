/*
 * Reads a manifest's 3.00 groups from the program's DBF tables into TMDFe, then checks them.
 * TLeitura wraps one table: it opens the table read-only and checks its integrity, ParaCada
 * filters by key and runs a callback on each row, and its readers turn blanks into empty text,
 * nullopt or zero. LerDados300 reads in this order: MDFE300 first, then contracting parties, then
 * payments with their components and installments, then toll vouchers, then insurances with their
 * endorsements, and last the company row. ConfereDados300 raises EDados300 at the first required
 * group that is missing.
 */
#include "app/dados300.h"

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <optional>

#include "app/textos.h"
#include "core/texto.h"
#include "store/dbf.h"

namespace vk::app {
namespace {

// ASCII capitals: the codes compared here are plain letters.
std::string Maiusculas(std::string s) {
  // Only ASCII letters change; the bytes of accented letters are left untouched.
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// One of the program's tables, opened for reading; an absent file is an empty table. A file cut
// short would hide its last rows, and a manifest would go out without them: that is damage
// (ETabelaDanificada), not fewer rows.
class TLeitura {
 public:
  TLeitura(const std::string& pasta, const std::string& nome) : nome_(nome) {
    // A missing file leaves tabela_ empty, so every reader returns blank or zero and ParaCada
    // never calls f.
    if (!store::AchaArquivo(pasta, nome + ".DBF")) return;
    tabela_.emplace(pasta, nome, TCodePage::cp850);
    tabela_->Open(store::TModoAbertura::SomenteLeitura);
    // A damaged file is caught here, before any row is read.
    tabela_->ConfereIntegridade();
  }
  // Calls `f` for every row whose columns `campos` hold `valores`, in the order of the file.
  void ParaCada(std::string_view campos, const std::vector<std::string>& valores, const std::function<void()>& f) {
    if (!tabela_) return;
    // f takes no arguments: it reads the current row through this object's readers, so it must use
    // the same TLeitura.
    tabela_->SetFiltro(campos, valores);
    for (tabela_->First(); !tabela_->Eof(); tabela_->Next()) f();
  }
  std::string Texto(const char* campo) {
    // A column the file lacks reads as blank, so tables without newer columns still load.
    if (!tabela_ || tabela_->Arquivo().IndiceCampo(campo) < 0) return {};
    return AllTrim(tabela_->FieldByName(campo).AsString());
  }
  // A number column; nullopt when blank or absent, EDados300 when it holds something else.
  std::optional<double> Numero(const char* campo) {
    const std::string t = Texto(campo);
    if (t.empty()) return std::nullopt;
    char* fim = nullptr;
    // errno is reset so that an ERANGE seen below comes from this strtod call.
    errno = 0;
    const double v = std::strtod(t.c_str(), &fim);
    // "12,5" stops at the comma and "1e999" sets ERANGE; both raise with the table and column
    // named.
    if (!fim || *fim != '\0' || errno != 0)
      throw EDados300("Valor inválido no campo " + std::string(campo) + " de " + nome_ + ": '" + t + "'");
    return v;
  }
  double Valor(const char* campo) { return Numero(campo).value_or(0.0); }
  // Truncates toward zero: "2.9" gives 2, and a blank gives 0.
  int Inteiro(const char* campo) { return static_cast<int>(Valor(campo)); }
  TDateTime Data(const char* campo) {
    // An absent or NULL date gives a default TDateTime.
    if (!tabela_ || tabela_->Arquivo().IndiceCampo(campo) < 0 || tabela_->FieldByName(campo).IsNull()) return {};
    return tabela_->FieldByName(campo).AsDateTime();
  }
  bool Sim(const char* campo) {
    const std::string t = Maiusculas(Texto(campo));
    // "s" and "1" are true; "N", "0" and blank are false.
    return t == "S" || t == "1";
  }

 private:
  std::string nome_;
  std::optional<store::TTabela> tabela_;
};

void LerLocal(TLeitura& t, const char* cep, const char* lat, const char* lon, TinfLocal& local, bool& tem) {
  local.CEP = SomenteDigitos(t.Texto(cep));
  const auto la = t.Numero(lat), lo = t.Numero(lon);
  // Coordinates count only as a pair; with just one of them, both stay as they were.
  if (la && lo) {
    local.latitude = *la;
    local.longitude = *lo;
  }
  // Example: a blank CEP with only LAT_CAR filled gives false.
  tem = !local.CEP.empty() || (la && lo);
}

void LerManifesto(TLeitura& t, TMDFe& M, bool& localCarrega, bool& localDescarrega) {
  const std::string tpTransp = t.Texto("TP_TRANSP");
  if (!tpTransp.empty()) {
    // A blank TP_TRANSP keeps the model's current tpTransp; any value other than 1, 2 or 3 stops
    // the read.
    if (tpTransp != "1" && tpTransp != "2" && tpTransp != "3")
      throw EDados300("Valor inválido no campo TP_TRANSP de MDFE300: '" + tpTransp +
                      "' (1 ETC, 2 TAC, 3 CTC ou em branco)");
    M.Ide.tpTransp = tpTransp[0] - '0';
  }
  TprodPred& p = M.prodPred;
  p.tpCarga = t.Texto("TP_CARGA");
  // A one-digit code is padded, so "5" becomes "05"; other lengths are kept as they are.
  if (p.tpCarga.size() == 1) p.tpCarga = "0" + p.tpCarga;
  p.xProd = t.Texto("XPROD");
  p.cEAN = t.Texto("CEAN");
  p.NCM = SomenteDigitos(t.Texto("NCM"));
  LerLocal(t, "CEP_CAR", "LAT_CAR", "LON_CAR", p.infLotacao.infLocalCarrega, localCarrega);
  LerLocal(t, "CEP_DES", "LAT_DES", "LON_DES", p.infLotacao.infLocalDescarrega, localDescarrega);
  // The ERP's own CIOT column (SIMDFE.CIOT) has no room for who generated it; this row says it and
  // may also carry the CIOT itself.
  std::string ciot = SomenteDigitos(t.Texto("CIOT"));
  // Falls back to the CIOT already in the model, so SIMDFE's value still gets an infCIOT entry.
  if (ciot.empty()) ciot = SomenteDigitos(M.rodo.CIOT);
  if (!ciot.empty()) {
    // CIOT_DOC may be blank here; ConfereDados300 then asks for it.
    auto& c = M.rodo.infCIOT.Add();
    c.CIOT = ciot;
    c.CNPJCPF = t.Texto("CIOT_DOC");
  }
  M.rodo.valePed.categCombVeic = t.Texto("CATEG_VP");
}

void LerSeguroDaEmpresa(TLeitura& emp, TMDFe& M) {
  emp.ParaCada("EMPRESA", {"1"}, [&] {
    // The manifest's own MDFESEG rows, or an earlier company row, take precedence: the default is
    // added only while M.seg is empty.
    if (M.seg.Count() > 0) return;
    const std::string xSeg = emp.Texto("XSEG"), apolice = emp.Texto("N_APOL"), resp = emp.Texto("RESP_SEG");
    if (xSeg.empty() && apolice.empty() && resp.empty()) return;
    auto& s = M.seg.Add();
    // A blank responsible means 1.
    s.infResp.respSeg = resp.empty() ? 1 : emp.Inteiro("RESP_SEG");
    s.infResp.CNPJCPF = emp.Texto("RESP_DOC");
    s.infSeg.xSeg = xSeg;
    s.infSeg.CNPJ = emp.Texto("CNPJ_SEG");
    s.nApol = apolice;
  });
}

bool TemDadosBancarios(const TinfBanc& b) {
  // A bank code without an agency is not enough.
  return !b.PIX.empty() || !b.CNPJIPEF.empty() || (!b.codBanco.empty() && !b.codAgencia.empty());
}

std::size_t QuantidadeDocumentos(const TMDFe& M) {
  std::size_t n = 0;
  // Counts CT-e, NF-e and MDF-e entries across all unloading municipalities.
  for (const auto& m : M.infDoc.infMunDescarga) n += m.infCTe.Count() + m.infNFe.Count() + m.infMDFeTransp.Count();
  return n;
}

}  // namespace

void LerDados300(const std::string& pasta, const std::string& codigo, const std::string& serie, TMDFe& M) {
  // The key's order matches the "CODIGO_MD;SERIE" filter used below.
  const std::vector<std::string> chave = {codigo, serie};
  bool localCarrega = false, localDescarrega = false;
  {
    TLeitura t(pasta, "MDFE300");
    bool lido = false;
    t.ParaCada("CODIGO_MD;SERIE", chave, [&] {
      // Only the first matching MDFE300 row is read; any later duplicates are ignored.
      if (!lido) LerManifesto(t, M, localCarrega, localDescarrega);
      lido = true;
    });
  }
  // Covers a manifest with no MDFE300 row: the CIOT from SIMDFE still becomes an entry, without a
  // document.
  if (M.rodo.infCIOT.Count() == 0 && !SomenteDigitos(M.rodo.CIOT).empty())
    M.rodo.infCIOT.Add().CIOT = SomenteDigitos(M.rodo.CIOT);
  // The load places go out only for a full load, and then only when both are known.
  M.prodPred.temLotacao = localCarrega && localDescarrega && CargaLotacao(M);

  {
    TLeitura t(pasta, "MDFECONT");
    t.ParaCada("CODIGO_MD;SERIE", chave, [&] {
      auto& c = M.rodo.infContratante.Add();
      c.xNome = t.Texto("XNOME");
      c.CNPJCPF = t.Texto("CNPJCPF");
      c.idEstrangeiro = t.Texto("ID_ESTR");
      c.infContrato.NroContrato = t.Texto("NRO_CONTR");
      c.infContrato.vContratoGlobal = t.Valor("V_CONTR");
    });
  }
  {
    // For each payment row, the components and installments are rescanned by key and kept only
    // where PAG matches. For example, payment "1" gets only the rows whose PAG is "1".
    TLeitura pag(pasta, "MDFEPAG"), comp(pasta, "MDFEPAGC"), prazo(pasta, "MDFEPAGP");
    pag.ParaCada("CODIGO_MD;SERIE", chave, [&] {
      auto& p = M.rodo.infPag.Add();
      const std::string numero = pag.Texto("PAG");
      p.xNome = pag.Texto("XNOME");
      p.CNPJCPF = pag.Texto("CNPJCPF");
      p.idEstrangeiro = pag.Texto("ID_ESTR");
      p.vContrato = pag.Valor("V_CONTRATO");
      p.indAltoDesemp = pag.Sim("ALTO_DES");
      // The value is truncated to an int; an indPag of 1 later requires installments.
      p.indPag = pag.Inteiro("IND_PAG");
      p.vAdiant = pag.Valor("V_ADIANT");
      p.indAntecipaAdiant = pag.Sim("ANTEC_AD");
      p.tpAntecip = pag.Texto("TP_ANTECIP");
      p.infBanc.codBanco = pag.Texto("COD_BANCO");
      p.infBanc.codAgencia = pag.Texto("COD_AGENC");
      p.infBanc.CNPJIPEF = pag.Texto("CNPJIPEF");
      p.infBanc.PIX = pag.Texto("PIX");
      comp.ParaCada("CODIGO_MD;SERIE", chave, [&] {
        if (comp.Texto("PAG") != numero) return;
        auto& c = p.Comp.Add();
        c.tpComp = comp.Texto("TP_COMP");
        // Padded the same way as the cargo type: "3" becomes "03".
        if (c.tpComp.size() == 1) c.tpComp = "0" + c.tpComp;
        c.vComp = comp.Valor("V_COMP");
        c.xComp = comp.Texto("X_COMP");
      });
      prazo.ParaCada("CODIGO_MD;SERIE", chave, [&] {
        if (prazo.Texto("PAG") != numero) return;
        auto& z = p.infPrazo.Add();
        z.nParcela = prazo.Inteiro("N_PARCELA");
        z.dVenc = prazo.Data("D_VENC");
        z.vParcela = prazo.Valor("V_PARCELA");
      });
    });
  }
  {
    // Toll vouchers of this table replace those of the ERP's SIMDFE columns, which carry no value.
    TLeitura t(pasta, "MDFEVPED");
    bool primeiro = true;
    t.ParaCada("CODIGO_MD;SERIE", chave, [&] {
      // The vouchers already in the model are cleared only when this table has at least one row
      // for the manifest.
      if (primeiro) M.rodo.valePed.disp.Clear();
      primeiro = false;
      auto& d = M.rodo.valePed.disp.Add();
      d.CNPJForn = t.Texto("CNPJ_FORN");
      const std::string pagador = SomenteDigitos(t.Texto("DOC_PG"));
      (pagador.size() == 11 ? d.CPFPg : d.CNPJPg) = t.Texto("DOC_PG");
      d.nCompra = t.Texto("N_COMPRA");
      d.vValePed = t.Valor("V_VALEPED");
      d.tpValePed = t.Texto("TP_VALEPED");
    });
  }
  {
    TLeitura seg(pasta, "MDFESEG"), aver(pasta, "MDFEAVER");
    seg.ParaCada("CODIGO_MD;SERIE", chave, [&] {
      auto& s = M.seg.Add();
      const std::string numero = seg.Texto("SEG");
      // A blank RESP_SEG means 1, as with the company default.
      s.infResp.respSeg = seg.Texto("RESP_SEG").empty() ? 1 : seg.Inteiro("RESP_SEG");
      s.infResp.CNPJCPF = seg.Texto("RESP_DOC");
      s.infSeg.xSeg = seg.Texto("XSEG");
      s.infSeg.CNPJ = seg.Texto("CNPJ_SEG");
      s.nApol = seg.Texto("N_APOL");
      aver.ParaCada("CODIGO_MD;SERIE", chave, [&] {
        if (aver.Texto("SEG") != numero) return;
        // Blank N_AVER entries are skipped.
        if (const std::string n = aver.Texto("N_AVER"); !n.empty()) s.nAver.Add().nAver = n;
      });
    });
  }
  TLeitura emp(pasta, "MDFEEMP");
  // Runs after MDFESEG, so the company default applies only when the manifest has no insurance of
  // its own.
  LerSeguroDaEmpresa(emp, M);
  emp.ParaCada("EMPRESA", {"1"}, [&] {
    // If several rows have EMPRESA "1", the last one's values remain.
    M.infRespTec.CNPJ = emp.Texto("RT_CNPJ");
    M.infRespTec.xContato = emp.Texto("RT_CONTATO");
    M.infRespTec.email = emp.Texto("RT_EMAIL");
    M.infRespTec.fone = emp.Texto("RT_FONE");
  });
}

bool CargaLotacao(const TMDFe& M) {
  // A non-road manifest, or one listing two NF-e for example, is never a full load.
  if (M.Ide.modal != moRodoviario || QuantidadeDocumentos(M) != 1) return false;
  switch (M.Ide.tpEmit) {
    case teTransportadora:
    case teCTeGlobalizado: return true;
    // tpTransp is non-zero only when LerManifesto set it from a TP_TRANSP of 1 to 3.
    case teTranspCargaPropria: return M.Ide.tpTransp != 0;
  }
  return false;
}

void ConfereDados300(const TMDFe& M) {
  const bool rodoviario = M.Ide.modal == moRodoviario;
  const bool lotacao = CargaLotacao(M);
  const TprodPred& p = M.prodPred;
  // The checks run in this order, and the user sees only the first one broken.
  if (rodoviario && (p.tpCarga.empty() || p.xProd.empty()))
    throw EDados300("Informe o produto predominante da carga (tipo de carga e descrição), obrigatório no modal "
                    "rodoviário.");
  if (lotacao && p.NCM.empty())
    throw EDados300("Informe o produto predominante da carga (NCM obrigatório para carga lotação).");
  if (lotacao && !p.temLotacao)
    throw EDados300("Informe os locais de carregamento e de descarregamento da carga lotação (CEP, ou latitude e "
                    "longitude).");
  if (p.temLotacao) {
    // A CEP is checked only when it is given: "1234567" fails, while a place given only by
    // coordinates passes.
    for (const auto& [local, nome] : {std::pair{&p.infLotacao.infLocalCarrega, "carregamento"},
                                      std::pair{&p.infLotacao.infLocalDescarrega, "descarregamento"}})
      if (!local->CEP.empty() && local->CEP.size() != 8)
        throw EDados300(std::string("CEP do local de ") + nome + " da carga lotação inválido: '" + local->CEP +
                        "' (8 dígitos).");
  }
  if (rodoviario && M.seg.Count() == 0)
    throw EDados300("Informe o seguro da carga (responsável, seguradora e apólice) do MDF-e ou o seguro padrão da "
                    "empresa; no modal rodoviário ele é obrigatório.");
  for (const auto& s : M.seg)
    if (s.infResp.respSeg == 2 && SomenteDigitos(s.infResp.CNPJCPF).empty())
      throw EDados300("Informe o CNPJ/CPF do responsável pelo seguro quando ele é o contratante.");

  const Trodo& rodo = M.rodo;
  if (rodoviario && lotacao && rodo.infPag.Count() == 0)
    throw EDados300("Informe o pagamento do frete (componentes, valor do contrato, forma de pagamento e dados "
                    "bancários), obrigatório para carga lotação.");
  // A TAC (or one treated as such) with its RNTRC, as issuer or as the vehicle's owner.
  const bool emitenteTAC = M.Ide.tpTransp == 2 && !SomenteDigitos(rodo.RNTRC).empty();
  const Tprop& dono = rodo.veicTracao.prop;
  const bool donoTAC = (dono.tpProp == tpTACAgregado || dono.tpProp == tpTACIndependente) &&
                       !SomenteDigitos(dono.RNTRC).empty() && !dono.CNPJCPF.empty();
  // Either condition requires a payment and a CIOT; the CIOT may be an entry or a bare value in
  // the model.
  if (rodoviario && (emitenteTAC || donoTAC)) {
    if (rodo.infPag.Count() == 0)
      throw EDados300("Informe o pagamento do frete com os dados bancários, obrigatório quando o transportador é "
                      "autônomo (TAC) com RNTRC.");
    if (rodo.infCIOT.Count() == 0 && SomenteDigitos(rodo.CIOT).empty())
      throw EDados300("Informe o CIOT, obrigatório quando o transportador é autônomo (TAC) com RNTRC.");
  }
  for (std::size_t i = 0; i < rodo.infPag.Count(); ++i) {
    const auto& pag = rodo.infPag[i];
    // The message numbers payments from 1.
    const std::string n = std::to_string(i + 1);
    if (pag.Comp.Count() == 0)
      throw EDados300("Informe os componentes do pagamento " + n + " (vale-pedágio, impostos, despesas, frete ou "
                      "outros).");
    if (!TemDadosBancarios(pag.infBanc))
      throw EDados300("Informe os dados bancários do pagamento " + n +
                      " (banco e agência, CNPJ da instituição de pagamento ou chave PIX).");
    if (pag.indPag == 1 && pag.infPrazo.Count() == 0)
      throw EDados300("Informe as parcelas do pagamento " + n + " a prazo (número, vencimento e valor).");
  }
  for (const auto& c : rodo.infCIOT)
    if (SomenteDigitos(c.CNPJCPF).empty())
      throw EDados300("Informe o CNPJ/CPF de quem gerou o CIOT " + c.CIOT + ".");
  // A value of zero fails as well as a negative one.
  for (const auto& d : rodo.valePed.disp)
    if (d.vValePed <= 0)
      throw EDados300("Informe o valor do vale-pedágio do fornecedor " + d.CNPJForn + ".");
}

}  // namespace vk::app
