#pragma once
// Validation of manifests and events against the official MDF-e schemas: the main schema, then the
// modal or event-detail group against its own schema.
#include <string>

namespace vk {

// Validates AXML. AMsg holds the validator's reason of the failing step (empty when valid).
// APathSchemas empty means the "Schemas" folder beside the program. Raises for a missing schema
// folder or file and for a document without modal or event-detail group.
bool Valida(const std::string& AXML, std::string& AMsg, const std::string& APathSchemas);

// The schema folder in use, with a trailing separator.
std::string PastaSchemas(const std::string& APathSchemas);

// Content of the first element whose tag is exactly `nome` (an element whose name only begins
// with it, or the same letters inside a text, do not count). Empty when there is none.
std::string SeparaGrupo(const std::string& texto, const std::string& nome);

// A schema file of the folder whatever the case of its name; empty when there is none.
std::string AcharArquivoSchema(const std::string& pasta, const std::string& nome);

}  // namespace vk
