#pragma once
// Start-up variables of the program: what the ERP passed on the command line and the folders
// derived from it. Set once before anything else runs and never changed afterwards.
#include <string>
#include <vector>

namespace vk::app {

struct TVariaveisInicio {
  std::string diretorioEXE;    // the program's folder, with a trailing "/"
  std::string diretorioFirma;  // first argument as given, e.g. "\SIS\FIRMA8"
  std::string acao;            // second argument as given
  std::string drive;           // root folder standing for the drive letter ($VKMDFE_DRIVE), may be empty
  std::string numLanc;         // third argument, trimmed and zero-padded to 9 (longer kept whole)
  std::string serieLanc;       // fourth argument, trimmed and zero-padded to 3
  std::string auxDir;          // leading part of diretorioFirma up to the "\" before "FIRMA"
};

// Builds the variables from the arguments after the program name, the program's folder and the
// value of VKMDFE_DRIVE (empty when unset). A missing argument reads as empty text.
TVariaveisInicio CalcularVariaveisInicio(const std::vector<std::string>& argumentos,
                                         const std::string& diretorioEXE, const std::string& drive);

// The leading part of `diretorioFirma` up to and including the separator before "FIRMA"
// (case-insensitive), keeping the argument's case; empty when there is none.
std::string CalcularAuxDir(const std::string& diretorioFirma);

// Folder of the running executable with a trailing "/".
std::string DiretorioExecutavel();

// A folder of the ERP ("\SIS\FIRMA8", "\SIS\", "FIRMA8\MDFe\XML\") on this machine: every "\" is a
// separator and the result hangs under `drive`. Existing components are matched without regard to
// case, so folders copied from Windows are found whatever their case; components that do not exist
// keep the case given. A trailing separator is kept.
std::string CaminhoLocal(const std::string& drive, const std::string& caminhoERP);

// An existing entry of `pasta` whose name equals `nome` without regard to case ("" when none).
std::string ProcurarSemCaixa(const std::string& pasta, const std::string& nome);

// `pasta` + `nome`, where `nome` is matched without regard to case when an entry exists.
std::string ArquivoNaPasta(const std::string& pasta, const std::string& nome);

}  // namespace vk::app
