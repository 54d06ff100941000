/*
 * Fills a TMDFe with a fixed road manifest for the DAMDFE tests and benchmarks. It sets the key,
 * the issuer, a traction vehicle with two drivers, a trailer, a toll voucher and NF-e keys split
 * over two unloading municipalities. It also adds one CT-e, two seals, additional text and a
 * protocol. Lists are filled with Add, so a second call on the same manifest appends further
 * items.
 */
#pragma once
// A road manifest filled as the builder would fill it, for the DAMDFE tests and benchmarks.
#include <string>

#include "mdfe/mdfe_classes.h"

namespace vk::teste {

// The key's digits agree with the cUF, issuer CNPJ, model 58, series 1 and number 123 filled
// below.
inline constexpr const char* kChaveAmostra = "35241212345678000195580010000001231123456785";

// `documentos` NF-e keys spread over two unloading municipalities.
inline void PreencherAmostra(TMDFe& m, int documentos = 6) {
  m.infMDFe.ID = std::string("MDFe") + kChaveAmostra;
  m.Ide.cUF = 35;
  m.Ide.tpAmb = taProducao;
  m.Ide.modelo = "58";
  m.Ide.serie = 1;
  m.Ide.nMDF = 123;
  m.Ide.modal = moRodoviario;
  m.Ide.dhEmi = EncodeDateTime(2024, 12, 5, 14, 30, 15);
  m.Ide.tpEmis = teNormal;
  m.Ide.UFIni = "SP";
  m.Ide.UFFim = "MG";
  m.emit.CNPJ = "12345678000195";
  m.emit.IE = "123456789012";
  m.emit.xNome = "TRANSPORTES VALE DO PARAÍBA LTDA";
  m.emit.xFant = "VALE TRANSPORTES";
  auto& e = m.emit.enderEmit;
  e.xLgr = "Avenida das Nações Unidas";
  e.nro = "1500";
  e.xCpl = "Galpão 3";
  e.xBairro = "Jardim São João";
  e.cMun = 3549904;
  e.xMun = "São José dos Campos";
  e.CEP = 12245000;
  e.UF = "SP";
  e.fone = "1239211234";
  e.email = "fiscal@valetransportes.com.br";
  m.rodo.RNTRC = "12345678";
  m.rodo.CIOT = "123456789012";
  auto& v = m.rodo.veicTracao;
  v.placa = "ABC1D23";
  v.prop.RNTRC = "87654321";
  auto& c1 = v.condutor.Add();
  c1.xNome = "JOÃO DA SILVA";
  c1.CPF = "12345678909";
  auto& c2 = v.condutor.Add();
  c2.xNome = "MARIA APARECIDA SOUZA";
  c2.CPF = "98765432100";
  auto& r = m.rodo.veicReboque.Add();
  r.placa = "XYZ9K87";
  r.prop.RNTRC = "11223344";
  auto& d = m.rodo.valePed.disp.Add();
  d.CNPJForn = "11222333000181";
  d.CNPJPg = "12345678000195";
  d.nCompra = "000123456789";
  // Integer division gives any odd document to the second municipality, so 7 splits as 3 and 4.
  const int metade = documentos / 2;
  for (int mun = 0; mun < 2; ++mun) {
    auto& md = m.infDoc.infMunDescarga.Add();
    md.cMunDescarga = mun == 0 ? 3106200 : 3170206;
    md.xMunDescarga = mun == 0 ? "Belo Horizonte" : "Uberlândia";
    const int n = mun == 0 ? metade : documentos - metade;
    for (int i = 0; i < n; ++i) {
      auto& nfe = md.infNFe.Add();
      // The number is mun times 100000 plus i plus 1, padded to nine digits. The second
      // municipality's first key therefore gets "000100001" and never repeats the first one's.
      std::string numero = std::to_string(mun * 100000 + i + 1);
      numero.insert(0, 9 - numero.size(), '0');
      // A 25-character prefix, the nine-digit number and ten more characters make a 44-character
      // key with model 55.
      nfe.chNFe = "3524129876543200019955001" + numero + "1000000010";
    }
  }
  m.infDoc.infMunDescarga[0].infCTe.Add().chCTe = "35241212345678000195570010000004561000004567";
  // qNFe follows documentos, and qCTe counts the single CT-e added above.
  m.tot.qNFe = documentos;
  m.tot.qCTe = 1;
  m.tot.qCarga = 12345.678;
  m.lacres.Add().nLacre = "LAC-000123";
  m.lacres.Add().nLacre = "LAC-000124";
  m.infAdic.infCpl = "Carga paletizada. Entrega agendada com o destinatário; manter a temperatura entre 2 e 8 graus.";
  m.procMDFe.nProt = "935240000123456";
  m.procMDFe.dhRecbto = EncodeDateTime(2024, 12, 5, 14, 31, 2);
}

}  // namespace vk::teste
