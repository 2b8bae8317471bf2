/*
 * Zeroes the address and both ports; host and path are default-constructed.
 */
#include "zttcpaddr.h"

zTTcpAddr::zTTcpAddr() : ip(0), port(0), schemePort(0) {}

zTTcpAddr::~zTTcpAddr() = default;
