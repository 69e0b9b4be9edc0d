#include "db/attach_block.h"

#include <ibase.h>

namespace zarvic {

TParameterBlock DatabaseAttachBlock(const TAttachSettings& settings) {
  TParameterBlock block = TParameterBlock::Attach();
  block.AddText(isc_dpb_lc_ctype, settings.characterSet, "Character set name");
  CheckUserNameLength(settings.userName, kMaxAttachUserNameLength);
  block.AddText(isc_dpb_user_name, settings.userName, "User name");
  block.AddText(isc_dpb_password, settings.password, "Password");
  block.AddFlag(isc_dpb_utf8_filename);
  return block;
}

TParameterBlock ServiceAttachBlock(std::string_view userName, std::string_view password) {
  CheckUserNameLength(userName, kMaxAttachUserNameLength);
  TParameterBlock block = TParameterBlock::ServiceAttach();
  block.AddText(isc_spb_user_name, userName, "User name");
  block.AddText(isc_spb_password, password, "Password");
  block.AddFlag(isc_spb_utf8_filename);
  return block;
}

}  // namespace zarvic
