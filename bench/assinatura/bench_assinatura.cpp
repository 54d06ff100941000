// Signing and validating a typical road manifest (20 NF-e): the program's path (Assinar + Valida)
// side by side with a minimal program that calls xmlsec1 and libxml2 directly on the same document
// with the same key and schemas. Target: under 5 ms per manifest, at most 1.3x the minimal one.
// Verification of the signed manifest (ValidaAssinatura with the configured CA, chain check
// included) against xmlsec1's own verification of the same document: under 1 ms, at most 2x.
#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <libxml/xmlschemas.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <xmlsec/crypto.h>
#include <xmlsec/openssl/app.h>
#include <xmlsec/openssl/evp.h>
#include <xmlsec/openssl/x509.h>
#include <xmlsec/xmldsig.h>
#include <xmlsec/xmlsec.h>
#include <xmlsec/xmltree.h>

#include <openssl/pem.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#include "services/assinatura.h"
#include "services/certificados.h"
#include "services/validacao.h"
#include "services/xml_seguro.h"

namespace {

const std::string kSchemas = std::string(VKMDFE_SOURCE_DIR) + "/Schemas/";

std::string Manifesto() {
  std::ifstream in(std::string(VKMDFE_SOURCE_DIR) + "/tests/fixtures/xml/mdfe-rodo.xml", std::ios::binary);
  std::string xml((std::istreambuf_iterator<char>(in)), {});
  const std::string um = "<infNFe><chNFe>35260244555666000199550010000045671876543219</chNFe></infNFe>";
  std::string varios;
  for (int i = 0; i < 20; ++i) varios += um;
  xml.replace(xml.find(um), um.size(), varios);
  xml.replace(xml.find("<qNFe>1<"), 8, "<qNFe>20<");
  return xml;
}

// A throw-away signing certificate made in memory (RSA 2048, as the test PKI).
vk::TCertificado Certificado() {
  EVP_PKEY* chave = EVP_RSA_gen(2048);
  X509* cert = X509_new();
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 0x5A0E0001);
  X509_gmtime_adj(X509_getm_notBefore(cert), 0);
  X509_gmtime_adj(X509_getm_notAfter(cert), 86400L * 365);
  X509_NAME* nome = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(nome, "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>("EMPRESA TESTE LTDA:11222333000181"), -1, -1, 0);
  X509_set_issuer_name(cert, nome);
  X509_set_pubkey(cert, chave);
  X509_sign(cert, chave, EVP_sha256());
  return vk::TCertificado(std::shared_ptr<X509>(cert, X509_free), std::shared_ptr<EVP_PKEY>(chave, EVP_PKEY_free),
                          "memória");
}

const std::string& Documento() {
  static const std::string d = Manifesto();
  return d;
}
const vk::TCertificado& Cert() {
  static const vk::TCertificado c = Certificado();
  return c;
}

void BM_AssinarEValidar(benchmark::State& state) {
  std::string msg, assinado;
  for (auto _ : state) {
    vk::Assinar(Documento(), Cert(), msg, assinado);
    if (!vk::Valida(assinado, msg, kSchemas)) throw std::runtime_error(msg);
    benchmark::DoNotOptimize(assinado);
  }
  state.counters["bytes"] = static_cast<double>(assinado.size());
}
BENCHMARK(BM_AssinarEValidar)->Unit(benchmark::kMillisecond);

// The same for a layout 3.00 road manifest (infANTT, insurance, predominant product, QR code):
// validated against the 3.00 schemas; expected within 1.2x of the 1.00 figures above.
const std::string& Documento300() {
  static const std::string d = [] {
    std::ifstream in(std::string(VKMDFE_SOURCE_DIR) + "/tests/mdfe/golden/mdfe300_rodoviario_completo.xml",
                     std::ios::binary);
    std::string xml((std::istreambuf_iterator<char>(in)), {});
    // The golden carries a sample signature: keep the document up to infMDFeSupl and sign afresh.
    const auto fim = xml.find("<Signature");
    return xml.substr(0, fim) + "</MDFe>";
  }();
  return d;
}

void BM_AssinarEValidar300(benchmark::State& state) {
  std::string msg, assinado;
  for (auto _ : state) {
    vk::Assinar(Documento300(), Cert(), msg, assinado);
    if (!vk::Valida(assinado, msg, kSchemas)) throw std::runtime_error(msg);
    benchmark::DoNotOptimize(assinado);
  }
  state.counters["bytes"] = static_cast<double>(assinado.size());
}
BENCHMARK(BM_AssinarEValidar300)->Unit(benchmark::kMillisecond);

// The contingency QR code's signature of the 44-character key.
void BM_AssinarChaveQRCode(benchmark::State& state) {
  const std::string chave = "43251011222333000181580010000001232123456782";
  for (auto _ : state) benchmark::DoNotOptimize(vk::AssinarRSASHA1(chave, Cert()));
}
BENCHMARK(BM_AssinarChaveQRCode)->Unit(benchmark::kMicrosecond);

void BM_Assinar(benchmark::State& state) {
  std::string msg, assinado;
  for (auto _ : state) {
    vk::Assinar(Documento(), Cert(), msg, assinado);
    benchmark::DoNotOptimize(assinado);
  }
}
BENCHMARK(BM_Assinar)->Unit(benchmark::kMillisecond);

void BM_Validar(benchmark::State& state) {
  std::string msg, assinado;
  vk::Assinar(Documento(), Cert(), msg, assinado);
  for (auto _ : state) {
    if (!vk::Valida(assinado, msg, kSchemas)) throw std::runtime_error(msg);
  }
}
BENCHMARK(BM_Validar)->Unit(benchmark::kMillisecond);

// ---- the minimal program: the libraries called directly, nothing else ----

struct TMinimo {
  xmlSecKeyPtr chave = nullptr;
  xmlSchemaValidCtxtPtr principal = nullptr;
  xmlSchemaValidCtxtPtr rodo = nullptr;
  std::string modelo;  // the document with the signature template, built once

  TMinimo() {
    std::string msg, assinado;
    vk::Assinar(Documento(), Cert(), msg, assinado);  // starts xmlsec and libxml2 the program's way
    EVP_PKEY_up_ref(Cert().Chave());
    chave = xmlSecKeyCreate();
    xmlSecKeySetValue(chave, xmlSecOpenSSLEvpKeyAdopt(Cert().Chave()));
    xmlSecKeyDataPtr x509 = xmlSecKeyEnsureData(chave, xmlSecOpenSSLKeyDataX509Id);
    X509_up_ref(Cert().Certificado());
    xmlSecOpenSSLKeyDataX509AdoptCert(x509, Cert().Certificado());
    principal = Compilar(kSchemas + "mdfe_v1.00.xsd");
    rodo = Compilar(kSchemas + "mdfeModalRodoviario_v1.00.xsd");
    modelo = Documento();
    const std::string id = modelo.substr(modelo.find("Id=\"") + 4, 48);
    modelo.replace(modelo.find("</MDFe>"), 7,
                   "<Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\"><SignedInfo>"
                   "<CanonicalizationMethod Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\"/>"
                   "<SignatureMethod Algorithm=\"http://www.w3.org/2000/09/xmldsig#rsa-sha1\"/>"
                   "<Reference URI=\"#" + id + "\"><Transforms>"
                   "<Transform Algorithm=\"http://www.w3.org/2000/09/xmldsig#enveloped-signature\"/>"
                   "<Transform Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\"/></Transforms>"
                   "<DigestMethod Algorithm=\"http://www.w3.org/2000/09/xmldsig#sha1\"/><DigestValue/></Reference>"
                   "</SignedInfo><SignatureValue/><KeyInfo><X509Data><X509Certificate/></X509Data></KeyInfo>"
                   "</Signature></MDFe>");
  }
  static xmlSchemaValidCtxtPtr Compilar(const std::string& arquivo) {
    // The program's entity loader is installed process-wide: let it open the schema folder.
    vk::xml::TPastaPermitida permitida(kSchemas);
    xmlSchemaParserCtxtPtr p = xmlSchemaNewParserCtxt(arquivo.c_str());
    xmlSchemaPtr s = xmlSchemaParse(p);
    xmlSchemaFreeParserCtxt(p);
    return xmlSchemaNewValidCtxt(s);
  }
};

void BM_MinimoDireto(benchmark::State& state) {
  static TMinimo m;
  const xmlChar* ids[] = {BAD_CAST "Id", nullptr};
  for (auto _ : state) {
    xmlDocPtr doc = xmlReadMemory(m.modelo.data(), static_cast<int>(m.modelo.size()), nullptr, nullptr, XML_PARSE_NONET);
    xmlSecAddIDs(doc, xmlDocGetRootElement(doc), ids);
    xmlNodePtr no = xmlSecFindNode(xmlDocGetRootElement(doc), xmlSecNodeSignature, xmlSecDSigNs);
    xmlSecDSigCtxPtr ctx = xmlSecDSigCtxCreate(nullptr);
    ctx->signKey = m.chave;
    xmlSecDSigCtxSign(ctx, no);
    ctx->signKey = nullptr;
    xmlSecDSigCtxDestroy(ctx);
    xmlChar* buf = nullptr;
    int tam = 0;
    xmlDocDumpMemory(doc, &buf, &tam);
    xmlFreeDoc(doc);

    xmlDocPtr v = xmlReadMemory(reinterpret_cast<const char*>(buf), tam, nullptr, nullptr, XML_PARSE_NONET);
    int r = xmlSchemaValidateDoc(m.principal, v);
    xmlFreeDoc(v);
    const std::string texto(reinterpret_cast<const char*>(buf), static_cast<size_t>(tam));
    const auto a = texto.find("<rodo>") + 6;
    const std::string grupo = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?><rodo xmlns=\"http://www.portalfiscal.inf.br/mdfe\">" +
                              texto.substr(a, texto.find("</rodo>") - a) + "</rodo>";
    xmlDocPtr g = xmlReadMemory(grupo.data(), static_cast<int>(grupo.size()), nullptr, nullptr, XML_PARSE_NONET);
    r |= xmlSchemaValidateDoc(m.rodo, g);
    xmlFreeDoc(g);
    xmlFree(buf);
    if (r != 0) {
      state.SkipWithError(("documento inválido no programa mínimo: " + texto.substr(0, 400)).c_str());
      break;
    }
  }
}
BENCHMARK(BM_MinimoDireto)->Unit(benchmark::kMillisecond);

// ---- verification ----

const std::string& Assinado() {
  static const std::string a = [] {
    std::string msg, assinado;
    vk::Assinar(Documento(), Cert(), msg, assinado);
    return assinado;
  }();
  return a;
}

// The bench certificate is its own CA: written once to a file, as the configured CA would be.
const std::string& ArquivoCA() {
  static const std::string arquivo = [] {
    char nome[] = "/tmp/bench-assinatura-ca-XXXXXX";
    const int fd = mkstemp(nome);
    FILE* f = fdopen(fd, "w");
    PEM_write_X509(f, Cert().Certificado());
    fclose(f);
    return std::string(nome);
  }();
  return arquivo;
}

void BM_VerificarAssinatura(benchmark::State& state) {
  std::string msg;
  for (auto _ : state) {
    if (!vk::ValidaAssinatura(Assinado(), msg, ArquivoCA())) {
      state.SkipWithError(msg.c_str());
      break;
    }
  }
}
BENCHMARK(BM_VerificarAssinatura)->Unit(benchmark::kMicrosecond);

// xmlsec1 alone: parse, register the Ids, verify with the certificate of KeyInfo.
void BM_VerificarXmlsecDireto(benchmark::State& state) {
  const std::string& texto = Assinado();
  static xmlSecKeysMngrPtr mngr = [] {
    xmlSecKeysMngrPtr m = xmlSecKeysMngrCreate();
    xmlSecOpenSSLAppDefaultKeysMngrInit(m);
    return m;
  }();
  const xmlChar* ids[] = {BAD_CAST "Id", nullptr};
  for (auto _ : state) {
    xmlDocPtr doc = xmlReadMemory(texto.data(), static_cast<int>(texto.size()), nullptr, nullptr, XML_PARSE_NONET);
    xmlSecAddIDs(doc, xmlDocGetRootElement(doc), ids);
    xmlNodePtr no = xmlSecFindNode(xmlDocGetRootElement(doc), xmlSecNodeSignature, xmlSecDSigNs);
    xmlSecDSigCtxPtr ctx = xmlSecDSigCtxCreate(mngr);
    ctx->keyInfoReadCtx.flags |= XMLSEC_KEYINFO_FLAGS_X509DATA_DONT_VERIFY_CERTS;
    const int r = xmlSecDSigCtxVerify(ctx, no);
    const bool ok = r >= 0 && ctx->status == xmlSecDSigStatusSucceeded;
    xmlSecDSigCtxDestroy(ctx);
    xmlFreeDoc(doc);
    if (!ok) {
      state.SkipWithError("xmlsec1 não verificou a assinatura");
      break;
    }
  }
}
BENCHMARK(BM_VerificarXmlsecDireto)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
