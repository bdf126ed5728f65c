#include "window/scheme_handler.h"

#include <QFile>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>

#include "window/app_origin.h"
#include "window/image_files.h"

namespace shiye::desktop {
namespace {

QByteArray mime_type_of(const QString& path) {
  if (path.endsWith(QStringLiteral(".html"))) {
    return "text/html";
  }
  if (path.endsWith(QStringLiteral(".js"))) {
    return "text/javascript";
  }
  if (path.endsWith(QStringLiteral(".css"))) {
    return "text/css";
  }
  if (path.endsWith(QStringLiteral(".png"))) {
    return "image/png";
  }
  if (path.endsWith(QStringLiteral(".svg"))) {
    return "image/svg+xml";
  }
  return "application/octet-stream";
}

// The resource behind a request path; empty when there is none.
QString resource_for(const QString& path) {
  if (path == QStringLiteral("/qwebchannel.js")) {
    return QStringLiteral(":/qtwebchannel/qwebchannel.js");
  }
  if (path.isEmpty() || path == QStringLiteral("/")) {
    return QStringLiteral(":/web/index.html");
  }
  // Resource paths cannot climb out of :/web, but be explicit about it.
  if (path.contains(QStringLiteral("..")) || !path.startsWith(QLatin1Char('/'))) {
    return {};
  }
  return QStringLiteral(":/web") + path;
}

}  // namespace

void AppSchemeHandler::register_scheme() {
  QWebEngineUrlScheme scheme(kAppScheme.toLatin1());
  scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
  // Not a local scheme: the page is served from resources by this handler
  // and has no business with file: URLs.
  scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled);
  QWebEngineUrlScheme::registerScheme(scheme);
}

AppSchemeHandler::AppSchemeHandler(QString images_dir, QObject* parent)
    : QWebEngineUrlSchemeHandler(parent), images_dir_(std::move(images_dir)) {}

void AppSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
  const QUrl url = job->requestUrl();
  if (job->requestMethod() != "GET" || !is_app_url(url)) {
    job->fail(QWebEngineUrlRequestJob::RequestDenied);
    return;
  }
  if (url.path().startsWith(QLatin1String(kImagesPath))) {
    // Never the page's resources: an image that is not there is not found.
    const auto image = image_file_for(images_dir_, url.path());
    auto* file = image ? new QFile(*image, job) : nullptr;  // owned by the job
    if (file == nullptr || !file->open(QIODevice::ReadOnly)) {
      job->fail(QWebEngineUrlRequestJob::UrlNotFound);
      return;
    }
    job->reply("image/png", file);
    return;
  }
  const QString resource = resource_for(url.path());
  if (resource.isEmpty() || !QFile::exists(resource)) {
    job->fail(QWebEngineUrlRequestJob::UrlNotFound);
    return;
  }
  auto* file = new QFile(resource, job);  // owned by the job
  if (!file->open(QIODevice::ReadOnly)) {
    job->fail(QWebEngineUrlRequestJob::UrlNotFound);
    return;
  }
  job->reply(mime_type_of(resource), file);
}

}  // namespace shiye::desktop
