// Invoker commands (`command`/`commandfor`) are standard HTML attributes that React passes through unchanged;
// the type definitions do not know them yet.
import "react";

declare module "react" {
  interface ButtonHTMLAttributes<T> {
    command?: string;
    commandfor?: string;
  }
}
