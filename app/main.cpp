// VKMDFe: the ERP starts it with a company folder, an action code and a manifest's number and
// series; it performs that one action and ends with a status that tells how it went.
#include "app/principal.h"

int main(int argc, char** argv) { return vk::app::ExecutarPrograma(argc, argv); }
