#pragma once
// The data layout 3.00 asks for and the ERP does not keep: read from the program's own tables
// (MDFE300, MDFECONT, MDFEPAG, MDFEPAGC, MDFEPAGP, MDFESEG, MDFEAVER, MDFEVPED and the company's
// MDFEEMP) into the model, and the checks that stop a manifest lacking a group the authorizer
// requires before anything is sent. Nothing is made up: a missing group is reported, never filled.
#include <string>

#include "core/errors.h"
#include "mdfe/mdfe_classes.h"

namespace vk::app {

// A required group without data; the message says what to fill in.
class EDados300 : public EVKException {
 public:
  using EVKException::EVKException;
};

// Fills the 3.00 groups of `M` for manifest `codigo`/`serie` (as stored: "000000010", "001"):
// product (prodPred, infLotacao), carrier type (tpTransp), CIOT, contracting parties, payments,
// toll vouchers, insurance (the manifest's rows, else the company's default) and the technical
// responsible (company row). A table that does not exist holds no data. Values that cannot be
// read as their type raise EDados300 naming the table and column.
void LerDados300(const std::string& pastaFirma, const std::string& codigo, const std::string& serie, TMDFe& M);

// True for a "carga lotação": the road manifest lists exactly one document, and its issuer is a
// carrier (tpEmit 1), a CT-e Globalizado issuer (tpEmit 3) or an own-cargo issuer that gives the
// carrier type (tpEmit 2 with tpTransp).
bool CargaLotacao(const TMDFe& M);

// The rules a 3.00 manifest must meet before it is sent (NT 2025.001 rules 301-304 and the groups
// the road modal requires); raises EDados300 with the first one broken.
void ConfereDados300(const TMDFe& M);

}  // namespace vk::app
