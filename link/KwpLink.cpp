#include "link/KwpLink.h"

KwpLink::KwpLink(std::unique_ptr<ketrel::SerialPort> port) : ComPort(std::move(port)) {}

KwpLink::~KwpLink() = default;

void KwpLink::ShowChecksumMessage() {}
