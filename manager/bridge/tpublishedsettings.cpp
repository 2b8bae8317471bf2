/*
 * Defines the one published-settings instance that the GUI thread writes and workers read.
 */
#include "tpublishedsettings.h"

TPublishedSettings PublishedSettings;
