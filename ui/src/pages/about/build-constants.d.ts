// Set by the front end's build from the system's WebKitGTK development files; "" when unknown.
declare const __WEBKITGTK_MAJOR__: string;
