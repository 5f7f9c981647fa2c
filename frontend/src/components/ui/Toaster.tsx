// The toast area of a page. Toasts follow the system's light or dark preference.
import { Toaster as SonnerToaster } from "sonner";
import "sonner/dist/styles.css";

export { toast } from "sonner";

export function Toaster() {
  return <SonnerToaster theme="system" position="bottom-right" closeButton />;
}
