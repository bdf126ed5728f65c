/* Owns the CLIPBOARD selection with one text, optionally marked by the password-manager
 * convention (target "x-kde-passwordManagerHint" = "secret"), and serves it until another
 * client takes the selection or the process is killed. Prints "ready" once it owns it.
 *
 *   clip_owner TEXT [HINT]
 */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <stdio.h>
#include <string.h>

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    fprintf(stderr, "usage: clip_owner TEXT [HINT]\n");
    return 2;
  }
  const char* text = argv[1];
  const char* hint = argc == 3 ? argv[2] : NULL;
  Display* dpy = XOpenDisplay(NULL);
  if (dpy == NULL) {
    fprintf(stderr, "clip_owner: cannot open display\n");
    return 1;
  }
  /* Never mapped, so nothing appears on screen; the window exists to own the selection and receive
     its events. */
  Window win = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 1, 1, 0, 0, 0);
  Atom clipboard = XInternAtom(dpy, "CLIPBOARD", False);
  Atom targets = XInternAtom(dpy, "TARGETS", False);
  Atom utf8 = XInternAtom(dpy, "UTF8_STRING", False);
  Atom text_atom = XInternAtom(dpy, "TEXT", False);
  Atom plain_utf8 = XInternAtom(dpy, "text/plain;charset=utf-8", False);
  Atom plain = XInternAtom(dpy, "text/plain", False);
  Atom hint_atom = XInternAtom(dpy, "x-kde-passwordManagerHint", False);
  Atom text_targets[] = {utf8, XA_STRING, text_atom, plain_utf8, plain};

  XSetSelectionOwner(dpy, clipboard, win, CurrentTime);
  /* XSetSelectionOwner reports no failure, so ownership is confirmed by asking the server who
     holds the selection now. */
  if (XGetSelectionOwner(dpy, clipboard) != win) {
    fprintf(stderr, "clip_owner: could not own the clipboard\n");
    return 1;
  }
  printf("ready\n");
  /* Output to a pipe is buffered, and the loop below may block for long; without the flush a
     waiting script would not see the line. */
  fflush(stdout);

  for (;;) {
    XEvent ev;
    XNextEvent(dpy, &ev);
    if (ev.type == SelectionClear) {
      return 0;
    }
    if (ev.type != SelectionRequest) {
      continue;
    }
    XSelectionRequestEvent* req = &ev.xselectionrequest;
    XSelectionEvent reply;
    memset(&reply, 0, sizeof reply);
    reply.type = SelectionNotify;
    reply.display = req->display;
    reply.requestor = req->requestor;
    reply.selection = req->selection;
    reply.target = req->target;
    reply.time = req->time;
    /* Older clients may send None as the property; by convention the target atom then names the
       property to write. */
    reply.property = req->property != None ? req->property : req->target;

    int served = 0;
    if (req->target == targets) {
      /* At most seven are used: TARGETS, the five text targets and the hint. */
      Atom list[8];
      int n = 0;
      list[n++] = targets;
      for (size_t i = 0; i < sizeof text_targets / sizeof text_targets[0]; ++i) {
        list[n++] = text_targets[i];
      }
      if (hint != NULL) {
        list[n++] = hint_atom;
      }
      /* Xlib reads format 32 data as an array of long, which is how Atom values are stored, even
         where long has 64 bits. */
      XChangeProperty(dpy, req->requestor, reply.property, XA_ATOM, 32, PropModeReplace,
                      (unsigned char*)list, n);
      served = 1;
    } else if (req->target == hint_atom && hint != NULL) {
      /* Reached only when a hint was given; otherwise a request for this target matches no text
         target below and is refused. */
      XChangeProperty(dpy, req->requestor, reply.property, hint_atom, 8, PropModeReplace,
                      (const unsigned char*)hint, (int)strlen(hint));
      served = 1;
    } else {
      for (size_t i = 0; i < sizeof text_targets / sizeof text_targets[0]; ++i) {
        if (req->target == text_targets[i]) {
          /* All text targets get the same bytes, typed as the target asked for. The length leaves
             out the final NUL, so an empty text is served as an empty property. */
          XChangeProperty(dpy, req->requestor, reply.property, req->target, 8, PropModeReplace,
                          (const unsigned char*)text, (int)strlen(text));
          served = 1;
          break;
        }
      }
    }
    if (!served) {
      /* None tells the requestor that the conversion was refused. */
      reply.property = None;
    }
    /* Sent after the property is written, because the requestor reads the property once this event
       arrives. */
    XSendEvent(dpy, req->requestor, False, NoEventMask, (XEvent*)&reply);
    XFlush(dpy);
  }
}
