#pragma once
// The manifests the component works on: each item owns one document model with the texts the
// operations produce for it. The collection renders, signs, validates, loads and saves them.
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "mdfe/mdfe_classes.h"

namespace vk {

class TEmissorMDFe;
class TConfiguracoes;
class TManifestos;

class Manifesto {
 public:
  explicit Manifesto(TManifestos& colecao);
  Manifesto(const Manifesto&) = delete;
  Manifesto& operator=(const Manifesto& o);  // copies the model and the texts, not the owner

  TMDFe MDFe;
  // Renders the model (with its signature and, once authorised, the mdfeProc wrapper).
  std::string XML() const;
  std::string XMLOriginal;
  bool Confirmada = false;
  std::string Msg;
  std::string Alertas;
  std::string ErroValidacao;
  std::string ErroValidacaoCompleto;
  std::string NomeArq;

  // The 44-digit key taken from infMDFe.ID.
  std::string Chave() const;

  void Imprimir();
  void ImprimirPDF();
  // Empty path: Geral.PathSalvar + key + "-mdfe.xml". A missing folder raises "Caminho Inválido: ".
  bool SaveToFile(const std::string& CaminhoArquivo = "");
  bool SaveToStream(std::ostream& Stream) const;

 private:
  friend class TManifestos;
  // Renders and keeps the writer's alerts. With `assinarQRCode` a 3.00 contingency manifest gets its
  // QR code signed with the configured certificate (plain rendering keeps the one it has).
  std::string Gerar(std::string* alertas, bool assinarQRCode = false) const;
  TManifestos& FColecao;
};

class TManifestos {
 public:
  // The owner must be the MDF-e component: nullptr raises "AOwner deve ser do tipo TEmissorMDFe".
  explicit TManifestos(TEmissorMDFe* AOwner);
  TManifestos(const TManifestos&) = delete;
  TManifestos& operator=(const TManifestos&) = delete;

  TConfiguracoes& Configuracoes();
  const TConfiguracoes& Configuracoes() const;
  TEmissorMDFe& EmissorMDFe() const { return *FEmissorMDFe; }
  std::string NamePath() const { return "Manifesto"; }

  Manifesto& Add();
  Manifesto& Insert(std::size_t Index);
  Manifesto& Items(std::size_t i) { return *FItens.at(i); }
  const Manifesto& Items(std::size_t i) const { return *FItens.at(i); }
  // Copies `valor` into the item at i.
  void Items(std::size_t i, const Manifesto& valor) { *FItens.at(i) = valor; }
  Manifesto& operator[](std::size_t i) { return Items(i); }
  const Manifesto& operator[](std::size_t i) const { return Items(i); }
  std::size_t Count() const { return FItens.size(); }
  void Clear() { FItens.clear(); }
  void Delete(std::size_t i);

  void GerarMDFe();
  void Assinar();
  void Valida();
  bool ValidaAssinatura(std::string& Msg);
  bool LoadFromFile(const std::string& CaminhoArquivo, bool AGerarMDFe = true);
  bool LoadFromString(const std::string& AString, bool AGerarMDFe = true);
  bool LoadFromStream(std::istream& Stream, bool AGerarMDFe = true);
  bool SaveToFile(const std::string& PathArquivo = "");
  void Imprimir();
  void ImprimirPDF();

 private:
  Manifesto& Novo(std::size_t posicao);
  TEmissorMDFe* FEmissorMDFe;
  std::vector<std::unique_ptr<Manifesto>> FItens;
};

// The verProc a new manifest carries until the builder sets the program's version.
inline constexpr const char* VERPROC_PADRAO = "VKMDFe";

}  // namespace vk
