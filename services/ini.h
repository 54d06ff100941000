#pragma once
// The program's INI file, read and written as the Windows profile routines do: sections and keys
// without regard to case, values trimmed (surrounding double quotes dropped), and a write that
// changes the one line it must and keeps every other line, comment and line ending as they were.
#include <string>
#include <vector>

namespace vk {

class TIniFile {
 public:
  // Reads the file when it exists; a missing file reads as empty and is created on the first write.
  explicit TIniFile(std::string arquivo);

  const std::string& FileName() const { return FArquivo; }

  std::string ReadString(const std::string& secao, const std::string& chave, const std::string& padrao) const;
  int ReadInteger(const std::string& secao, const std::string& chave, int padrao) const;
  bool ReadBool(const std::string& secao, const std::string& chave, bool padrao) const;
  bool SectionExists(const std::string& secao) const;
  bool ValueExists(const std::string& secao, const std::string& chave) const;

  // Writes at once. Raises EVKException when the file cannot be written.
  void WriteString(const std::string& secao, const std::string& chave, const std::string& valor);
  void WriteInteger(const std::string& secao, const std::string& chave, int valor);
  void WriteBool(const std::string& secao, const std::string& chave, bool valor);

 private:
  struct TPosicao {
    long secao = -1;  // line of "[secao]"
    long chave = -1;  // line of "chave=valor"
    long fim = -1;    // last non-blank line of the section
  };
  TPosicao Localizar(const std::string& secao, const std::string& chave) const;
  void Gravar() const;

  std::string FArquivo;
  std::vector<std::string> FLinhas;
  std::string FQuebra = "\r\n";
  bool FQuebraFinal = true;
};

}  // namespace vk
