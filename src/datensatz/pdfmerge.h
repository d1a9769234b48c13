#pragma once

#include <QByteArray>
#include <QString>

#include <memory>

// The one place that includes libqpdf: its headers do not build under clang's C++20 mode, so
// this file is compiled as C++17 there and keeps to Qt types in its interface.
namespace datensatz {

// A certificate template, read once per document.
class TemplatePdf {
public:
    // Reads the PDF at `path`; throws std::runtime_error when it cannot be read or has no page.
    explicit TemplatePdf(const QString& path);
    ~TemplatePdf();
    TemplatePdf(const TemplatePdf&) = delete;
    TemplatePdf& operator=(const TemplatePdf&) = delete;

    // A document of one copy of the template's first page per page of `overlayPdf`, each with
    // that overlay page drawn over it. The template's own content is wrapped in q/Q so that its
    // graphics state cannot leak, and the overlay is placed as a form XObject with the identity
    // matrix, so every item keeps its point position from the page's lower-left corner whatever
    // the page's size.
    QByteArray stamp(const QByteArray& overlayPdf) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// A valid document without pages, what a certificate of no codes holds.
QByteArray emptyPdf();

}  // namespace datensatz
