/*
 * Holds the view URL; the name stays empty until setName is called.
 */
#include "sharedscreen/screen.h"

Screen::Screen(const QUrl& view, QObject* parent) : QObject(parent), view_(view) {}
