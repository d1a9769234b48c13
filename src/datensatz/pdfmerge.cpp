#include "datensatz/pdfmerge.h"

#include <QFile>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <map>
#include <stdexcept>
#include <string>

namespace datensatz {

namespace {

QByteArray write(QPDF& pdf) {
    QPDFWriter writer(pdf);
    // The streams come compressed from Qt and the template; decoding and compressing them
    // again would only cost time.
    writer.setDecodeLevel(qpdf_dl_none);
    writer.setOutputMemory();
    writer.write();
    const auto buffer = writer.getBufferSharedPointer();
    return QByteArray(reinterpret_cast<const char*>(buffer->getBuffer()),
                      static_cast<qsizetype>(buffer->getSize()));
}

// Puts each overlay page over its page of `out`. Each page gets resource dictionaries of its
// own; the template's fonts and images in them, and the small wrapping streams, stay shared
// between the pages.
class Stamper {
public:
    explicit Stamper(QPDF& out) : out_(out), open_(QPDFObjectHandle::newStream(&out, "q\n")) {}

    void stamp(QPDFPageObjectHelper page, QPDFPageObjectHelper overlayPage) {
        QPDFObjectHandle form = out_.copyForeignObject(overlayPage.getFormXObjectForPage(false));
        QPDFObjectHandle resources = page.getAttribute("/Resources", false);
        resources =
            resources.isDictionary() ? resources.shallowCopy() : QPDFObjectHandle::newDictionary();
        page.getObjectHandle().replaceKey("/Resources", resources);
        QPDFObjectHandle xobjects = resources.getKey("/XObject");
        xobjects =
            xobjects.isDictionary() ? xobjects.shallowCopy() : QPDFObjectHandle::newDictionary();
        resources.replaceKey("/XObject", xobjects);
        int suffix = 0;
        const std::string name = resources.getUniqueResourceName("/Fx", suffix);
        xobjects.replaceKey(name, form);
        page.addPageContents(open_, true);
        page.addPageContents(closeAndDraw(name), false);
    }

private:
    QPDFObjectHandle closeAndDraw(const std::string& name) {
        auto it = closeAndDraw_.find(name);
        if (it == closeAndDraw_.end()) {
            it = closeAndDraw_
                     .emplace(name,
                              QPDFObjectHandle::newStream(&out_, "\nQ\nq\n" + name + " Do\nQ\n"))
                     .first;
        }
        return it->second;
    }

    QPDF& out_;
    QPDFObjectHandle open_;
    std::map<std::string, QPDFObjectHandle> closeAndDraw_;
};

}  // namespace

struct TemplatePdf::Impl {
    // The template's objects are copied lazily at write time, so it stays open until then.
    QPDF pdf;
};

TemplatePdf::TemplatePdf(const QString& path) : impl_(std::make_unique<Impl>()) {
    impl_->pdf.processFile(QFile::encodeName(path).constData());
    if (QPDFPageDocumentHelper(impl_->pdf).getAllPages().empty()) {
        throw std::runtime_error(
            QStringLiteral("Die Vorlage %1 hat keine Seite.").arg(path).toStdString());
    }
}

TemplatePdf::~TemplatePdf() = default;

QByteArray TemplatePdf::stamp(const QByteArray& overlayPdf) const {
    QPDF overlay;
    overlay.processMemoryFile("overlay", overlayPdf.constData(),
                              static_cast<size_t>(overlayPdf.size()));
    const auto overlayPages = QPDFPageDocumentHelper(overlay).getAllPages();
    QPDF out;
    out.emptyPDF();
    QPDFPageDocumentHelper outPages(out);
    // The template's first page repeated: the pages share its fonts and images instead of
    // carrying a copy each.
    if (!overlayPages.empty()) {
        outPages.addPage(QPDFPageDocumentHelper(impl_->pdf).getAllPages().front(), false);
        QPDFPageObjectHelper first = outPages.getAllPages().front();
        for (size_t n = 1; n < overlayPages.size(); ++n) {
            outPages.addPage(first.shallowCopyPage(), false);
        }
    }
    const auto pages = outPages.getAllPages();
    Stamper stamper(out);
    for (size_t n = 0; n < pages.size(); ++n) {
        stamper.stamp(pages[n], overlayPages.at(n));
    }
    return write(out);
}

QByteArray emptyPdf() {
    QPDF pdf;
    pdf.emptyPDF();
    return write(pdf);
}

}  // namespace datensatz
