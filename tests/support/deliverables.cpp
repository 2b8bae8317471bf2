/*
 * Returns the deliverables folder that the build defines as KDR_DELIVERABLES_DIR.
 */
#include "deliverables.h"

std::string DeliverablesDir()
{
    return KDR_DELIVERABLES_DIR;
}
