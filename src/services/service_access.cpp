/*
 * Gives a service component its server, user name and password before attaching it, and empties
 * its output line by line.
 */
#include "services/service_access.h"

namespace zarvic {

void AttachService(TFIBService& service, const TConnectionSettings& settings) {
  service.ServerName = settings.server;
  service.UserName = settings.userName;
  service.Password = settings.password;
  service.Attach();
}

void DrainServiceOutput(TFIBService& service) {
  while (!service.OutputEnded()) service.ReadOutputLine();
}

}  // namespace zarvic
