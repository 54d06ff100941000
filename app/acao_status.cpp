// Action 3: the authorizer's service status in a return window.
#include "app/principal.h"
#include "app/textos.h"
#include "core/relogio_autorizador.h"
#include "services/emissor_mdfe.h"
#include "services/webservices.h"

namespace vk::app {

// Queries the authorizer's service status, through the 3.00 web services or the component's status
// operation for older layouts, and lists the answer's fields plus the text built from the local
// clock's deviation in a modal window. Code 107 is the only success, and Resultado is called after
// the window closes. Only the older branch shows verAplic and dhRetorno, and the 3.00 branch shows
// dhRecbto as the text received.
void TfrmPrincipal::StatusServico() {
  auto janela = NovoRetorno();
  if (Leiaute300()) {
    TWebServices300 ws = EmissorMDFe_->WebServices300();
    const TRetStatus300 st = ws.Status();
    const auto& geral = EmissorMDFe_->Configuracoes().Geral();
    // When saving is on, the raw answer is stored under a name stamped to the second with the
    // current local time.
    if (geral.Salvar) geral.Save(FormatDateTime("yyyymmddhhnnss", Now()) + "-sta.xml", ws.UltimaResposta());
    janela->Adicionar("");
    janela->Adicionar("Status Serviço");
    janela->Adicionar("tpAmb: " + std::to_string(ws.Config().tpAmb));
    janela->Adicionar("cStat: " + std::to_string(st.cStat));
    janela->Adicionar("xMotivo: " + st.xMotivo);
    janela->Adicionar("cUF: " + std::to_string(st.cUF));
    janela->Adicionar("dhRecbto: " + st.dhRecbto);
    janela->Adicionar("tMed: " + std::to_string(st.tMed));
    janela->Adicionar("xObs: " + st.xObs);
    janela->Adicionar(TextoDiferencaRelogio(DesvioRelogio()));
    janela->ShowModal();
    // At 3.00 a zero status counts as refused, not as a communication failure as in the other
    // branch.
    Resultado(st.cStat == 107 ? csSucesso : csRecusado);
    return;
  }
  // Executar fills the operation's fields, which are read right after it.
  auto& st = EmissorMDFe_->WebServices().StatusServico();
  st.Executar();
  janela->Adicionar("");
  janela->Adicionar("Status Serviço");
  janela->Adicionar("tpAmb: " + TpAmbToStr(st.tpAmb));
  janela->Adicionar("verAplic: " + st.verAplic);
  janela->Adicionar("cStat: " + std::to_string(st.cStat));
  janela->Adicionar("xMotivo: " + st.xMotivo);
  janela->Adicionar("cUF: " + std::to_string(st.cUF));
  janela->Adicionar("dhRecbto: " + DataHoraCurta(st.dhRecbto));
  janela->Adicionar("tMed: " + std::to_string(st.TMed));
  janela->Adicionar("dhRetorno: " + DataHoraCurta(st.dhRetorno));
  janela->Adicionar("xObs: " + st.xObs);
  janela->Adicionar(TextoDiferencaRelogio(DesvioRelogio()));
  janela->ShowModal();
  // An answer without a status code is one the component could not read.
  Resultado(st.cStat == 107 ? csSucesso : st.cStat == 0 ? csComunicacao : csRecusado);
}

}  // namespace vk::app
